# SPDX-License-Identifier: MIT
# cmake -DDEPFILE=<file> -DTARGET=<path> -P balerRetargetDepfile.cmake
# Puts TARGET (the bale file as Ninja names it, relative to the top build
# folder) in place of the target of baler's dependency file, whose
# prerequisites stay as baler wrote them (absolute, escaped).
file(READ "${DEPFILE}" rule)
string(FIND "${rule}" ": \\\n" end)
if(end LESS 0)
  message(FATAL_ERROR "${DEPFILE}: not a dependency file of baler")
endif()
string(SUBSTRING "${rule}" ${end} -1 rest)
string(REPLACE "$" "$$" target "${TARGET}")
string(REPLACE "#" "\\#" target "${target}")
string(REPLACE " " "\\ " target "${target}")
file(WRITE "${DEPFILE}" "${target}${rest}")
