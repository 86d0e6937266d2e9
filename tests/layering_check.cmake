# The layering check must fail on an include that goes upward: a scratch copy
# of the tree's layered folders gets one, and the check must say so.
# Run as: cmake -DSOURCE=<root> -DSCRATCH=<folder> -P layering_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
foreach(folder balefile dosfs packer driver unbale)
  file(COPY ${SOURCE}/${folder} DESTINATION ${SCRATCH})
endforeach()
file(READ ${SCRATCH}/balefile/format.h text)
file(WRITE ${SCRATCH}/balefile/format.h "#include \"packer/listing.h\"\n${text}")
execute_process(COMMAND python3 ${SOURCE}/.ci/check-layers ${SCRATCH} RESULT_VARIABLE status OUTPUT_VARIABLE out)
file(REMOVE_RECURSE ${SCRATCH})
if(status EQUAL 0 OR NOT out MATCHES "balefile/format.h:1: balefile may not include packer/listing.h")
  message(FATAL_ERROR "the layering check let an upward include pass: ${out}")
endif()
message(STATUS "caught: ${out}")
