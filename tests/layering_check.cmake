# The layering check must fail on an include that goes upward, on one from
# the host-neutral file layer into a host, on one from a host into the other,
# on one from above the file layer into a host, and on a test of _WIN32 in
# the host-neutral file layer or above it, and on errno named in the code of
# a folder above the file layer (but not in its comments or strings, nor in
# the file layer itself): a scratch copy of the tree's layered folders gets
# one of each, and the check must name every fault and nothing else.
# Run as: cmake -DSOURCE=<root> -DSCRATCH=<folder> -P layering_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
foreach(folder balefile dosfs tool packer driver unbale)
  file(COPY ${SOURCE}/${folder} DESTINATION ${SCRATCH})
endforeach()
function(prepend file line)
  file(READ ${SCRATCH}/${file} text)
  file(WRITE ${SCRATCH}/${file} "${line}\n${text}")
endfunction()
prepend(balefile/format.h "#include \"packer/listing.h\"")
prepend(dosfs/pending_removals.cpp "#include \"dosfs/posix/disk.h\"")
prepend(dosfs/posix/file.cpp "#include \"dosfs/windows/file.h\"")
prepend(dosfs/windows/file.cpp "#include \"dosfs/posix/file.h\"")
prepend(packer/listing.cpp "#include \"dosfs/windows/disk.h\"")
prepend(dosfs/text_input.cpp "#ifdef _WIN32\n#endif")
prepend(driver/driver.cpp "#ifndef _WIN32\n#endif")
prepend(packer/source_lookup.cpp "int Saved() { return errno; }")
prepend(unbale/names.cpp "/* errno, in a comment */ const int kSet = (errno = 0);")
prepend(tool/run_tool.cpp "// errno in a comment\nconst char* kText = \"errno, in a string\";")
prepend(dosfs/write_all.cpp "int Saved() { return errno; }")
execute_process(COMMAND python3 ${SOURCE}/.ci/check-layers ${SCRATCH} RESULT_VARIABLE status OUTPUT_VARIABLE out)
file(REMOVE_RECURSE ${SCRATCH})
if(status EQUAL 0)
  message(FATAL_ERROR "the layering check let a wrong include pass: ${out}")
endif()
foreach(expected
    "balefile/format.h:1: balefile may not include packer/listing.h"
    "dosfs/pending_removals.cpp:1: dosfs may not include dosfs/posix/disk.h"
    "dosfs/posix/file.cpp:1: dosfs/posix may not include dosfs/windows/file.h"
    "dosfs/windows/file.cpp:1: dosfs/windows may not include dosfs/posix/file.h"
    "packer/listing.cpp:1: packer may not include dosfs/windows/disk.h"
    "dosfs/text_input.cpp:1: dosfs is host-neutral: no test of _WIN32"
    "driver/driver.cpp:1: driver is host-neutral: no test of _WIN32"
    "packer/source_lookup.cpp:1: packer names errno"
    "unbale/names.cpp:1: unbale names errno"
    "layering: 9 fault")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layering check did not report \"${expected}\": ${out}")
  endif()
endforeach()
message(STATUS "caught: ${out}")
