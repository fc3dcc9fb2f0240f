# Flags every target of the project shares.
#
# The synthesis is checked bit for bit against reference vectors, so no
# floating-point contraction (fused multiply-add) and never fast-math: the
# same source must give the same bits under every compiler and platform.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
if(DALVO_WERROR)
  add_compile_options(-Werror)
endif()

if(DALVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(DALVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT DALVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "DALVO_SANITIZE must be '', 'address' or 'thread'")
endif()

find_package(Threads REQUIRED)
