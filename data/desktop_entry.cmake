# Writes the desktop entry while an installation runs: its Exec names the installed program by
# its full path under the prefix the installation runs with. Set by data/CMakeLists.txt:
# QBC_ENTRY_SOURCE, QBC_ENTRY_TARGET, QBC_BINDIR.
set(bindir "${QBC_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
set(program "${bindir}/quillbergcast")
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
  # Quoted as the Exec key wants it: \ " ` $ escaped inside the quotes, and each backslash once
  # more for the key's string; a % doubled.
  string(REPLACE "\\" "\\\\\\\\" program "${program}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\\\${special}" program "${program}")
  endforeach()
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
endif()
file(READ "${QBC_ENTRY_SOURCE}" entry)
string(REPLACE "@EXEC@" "${program}" entry "${entry}")
file(WRITE "${QBC_ENTRY_TARGET}" "${entry}")
