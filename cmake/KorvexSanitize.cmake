# Sanitizers apply to every target of the tree, ours and the test framework's
# main alike, so that one finding fails its test instead of only printing.
if(KORVEX_SANITIZE)
  if(NOT KORVEX_SANITIZE MATCHES "^(address,undefined,float-cast-overflow|address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "KORVEX_SANITIZE must be address,undefined,float-cast-overflow, address,undefined or thread, not '${KORVEX_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${KORVEX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KORVEX_SANITIZE} -fno-sanitize-recover=all)
endif()

# Link the many test binaries with lld where the toolchain takes it: the
# sanitized binaries are large and the default linker is the slowest step.
# (mold 1.10 was tried first: it can lay a thread-local block at the start of
# the read-only-after-relocation area on an unmapped page, and the binary
# then fails to load.)
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KORVEX_HAS_LLD)
if(KORVEX_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
