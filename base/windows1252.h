// Windows-1252, the one-byte code page a fixed-width ledger import reads.
#ifndef KVD27_BASE_WINDOWS1252_H_
#define KVD27_BASE_WINDOWS1252_H_

#include <string>
#include <string_view>

namespace kvd27 {

// One byte for each character of a UTF-8 text (characters as base/types.h
// counts them): its Windows-1252 byte, or "?" for a character the code page
// lacks or a byte that is not UTF-8, so a text of n characters is n bytes
// and no position of a fixed-width record moves.
std::string ToWindows1252(std::string_view utf8);

// The UTF-8 text of Windows-1252 bytes (the five bytes the code page leaves
// undefined read as U+FFFD).
std::string FromWindows1252(std::string_view bytes);

}  // namespace kvd27

#endif  // KVD27_BASE_WINDOWS1252_H_
