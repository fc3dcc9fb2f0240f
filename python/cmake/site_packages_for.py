"""Prints the directory below an install prefix where this interpreter, or
the one that prefix holds, looks for packages (run by `cmake --install`).

The prefix is the first argument. In order:
  - the user base (~/.local, or $PYTHONUSERBASE): the user's site-packages;
  - a virtual environment (it holds pyvenv.cfg): its site-packages;
  - a prefix this interpreter searches (/usr/local, /usr on Debian): the
    shortest of its site directories below the prefix;
  - any other prefix: <prefix>/lib/python3.X/site-packages, which Python
    does not search by itself; the second line of output then says so.
"""

import os
import site
import sys
import sysconfig


def below(path, prefix):
    return os.path.realpath(path).startswith(prefix + os.sep)


def depth(path, prefix):
    return len(os.path.relpath(os.path.realpath(path), prefix).split(os.sep))


def site_packages_for(prefix):
    """(directory, whether this interpreter searches it)."""
    prefix = os.path.realpath(prefix)
    scheme_vars = {"base": prefix, "platbase": prefix,
                   "installed_base": prefix, "installed_platbase": prefix}
    if os.path.realpath(site.getuserbase()) == prefix:
        return site.getusersitepackages(), True
    schemes = sysconfig.get_scheme_names()
    if os.path.exists(os.path.join(prefix, "pyvenv.cfg")) and "venv" in schemes:
        return sysconfig.get_path("platlib", "venv", vars=scheme_vars), True
    searched = [p for p in site.getsitepackages() if below(p, prefix)]
    if searched:
        return min(searched, key=lambda p: depth(p, prefix)), True
    return sysconfig.get_path("platlib", "posix_prefix", vars=scheme_vars), False


if __name__ == "__main__":
    directory, searched = site_packages_for(sys.argv[1])
    print(directory)
    if not searched:
        print(f"Python does not look in {directory} by itself: "
              f"add it to PYTHONPATH to import dalvo")
