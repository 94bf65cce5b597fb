# Writes the header that names the sources client-ini-check is built from: the SHA-256 of the
# lines "<sha256>  <path>\n" (as sha256sum prints them) of the files LIST names, relative to
# ROOT, in its order. publish.sh computes the same digest and refuses a checker built from
# other sources.
#   cmake -DROOT=source-folder -DLIST=publish/client-ini-check.sources -DOUT=header -P sources-digest.cmake
file(STRINGS "${ROOT}/${LIST}" files REGEX "^[^#]")
set(lines "")
foreach(file IN LISTS files)
  file(SHA256 "${ROOT}/${file}" digest)
  string(APPEND lines "${digest}  ${file}\n")
endforeach()
string(SHA256 digest "${lines}")
file(WRITE "${OUT}" "#define CLIENT_INI_CHECK_SOURCES \"${digest}\"\n")
