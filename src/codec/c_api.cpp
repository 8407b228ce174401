// The C forms of the Base64 exports: the same text and bytes into the
// caller's buffers.
#include <vemo_encrypt.h>

#include <cstdint>

#include "codec/base64.h"

extern "C" VEMO_API int32_t VEMO_CALL vemo_base64_encode(const unsigned char* data, size_t count, char* text,
                                                         size_t room, size_t* text_length) {
  if ((data == nullptr && count != 0) || text_length == nullptr) return VEMO_BAD_ARGUMENT;
  const size_t groups = count / 3 + (count % 3 != 0);
  // Four characters a group and the NUL must fit in a size_t.
  if (groups > (SIZE_MAX - 1) / 4) return VEMO_NO_MEMORY;
  const size_t length = 4 * groups;
  if (text == nullptr || room < length + 1) {
    *text_length = length + 1;
    return VEMO_ROOM_TOO_SMALL;
  }
  vemo::Base64EncodeInto(data, count, text);
  text[length] = '\0';
  *text_length = length;
  return 0;
}

extern "C" VEMO_API int32_t VEMO_CALL vemo_base64_decode(const char* text, size_t text_length, unsigned char* data,
                                                         size_t room, size_t* data_length) {
  if ((text == nullptr && text_length != 0) || data_length == nullptr) return VEMO_BAD_ARGUMENT;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // Room for the most the text can give: decoded at once, as the export
  // decodes it, with the size found as it goes.
  const size_t most = text_length / 4 * 3 + (text_length % 4 >= 2 ? text_length % 4 - 1 : 0);
  if (data != nullptr && room >= most) {
    *data_length = text_length == 0 ? 0 : vemo::Base64DecodeInto(s, text_length, data);
    return 0;
  }
  size_t prefix = 0;
  const size_t size = text_length == 0 ? 0 : vemo::Base64DecodedSize(s, text_length, &prefix);
  if ((data == nullptr && size != 0) || room < size) {
    *data_length = size;
    return VEMO_ROOM_TOO_SMALL;
  }
  // Only the run of alphabet characters is decoded, so exactly size bytes
  // are written.
  if (size != 0) vemo::Base64DecodeInto(s, prefix, data);
  *data_length = size;
  return 0;
}
