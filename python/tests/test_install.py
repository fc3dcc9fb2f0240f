"""`cmake --install` puts the package where the prefix's Python looks: after
it, `import dalvo` works with no PYTHONPATH."""

import os
import subprocess
import sys

import pytest


def install(prefix, env):
    build = os.environ.get("DALVO_BUILD_DIR")
    if not build:
        pytest.fail("DALVO_BUILD_DIR must name the build tree (ctest sets it)")
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], env=env, check=True,
                   capture_output=True, text=True)


def imported_from(python, env, cwd):
    """Where `python` imports dalvo from, run away from the source and build trees."""
    done = subprocess.run([str(python), "-c", "import dalvo; print(dalvo.__file__, dalvo.__version__)"],
                          env=env, cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    path, version = done.stdout.split()
    return path, version


def clean_environment(**more):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE")}
    env.update(more)
    return env


def test_the_user_prefix_is_the_users_site_packages(tmp_path):
    # The documented command, with a home of its own: --prefix ~/.local.
    env = clean_environment(HOME=str(tmp_path))
    install(tmp_path / ".local", env)
    path, version = imported_from(sys.executable, env, tmp_path)
    assert path.startswith(str(tmp_path / ".local") + os.sep) and "site-packages" in path
    import dalvo
    assert version == dalvo.__version__


def test_a_virtual_environment_gets_the_package_in_its_own_site_packages(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages",
                    str(venv)], check=True)
    env = clean_environment(HOME=str(tmp_path))
    install(venv, env)
    path, _ = imported_from(venv / "bin" / "python3", env, tmp_path)
    assert path.startswith(str(venv) + os.sep)
