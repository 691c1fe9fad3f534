// The two percent-encodings the hosted-auth service's URLs use, and the
// reader of a query's parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvane {

// One URI component: letters, digits and - _ . ! ~ * ' ( ) stay, every other
// UTF-8 byte becomes "%" and two upper-case hexadecimal digits.
std::string encodeZelvaneUriComponent(std::string_view text);

// Form encoding of URI queries: letters, digits and - . _ ~ stay, a space
// becomes "+", every other byte is escaped; pairs joined as k=v with "&".
std::string encodeZelvaneFormQuery(const std::vector<std::pair<std::string, std::string>>& parameters);

// The query's parameters in order, each key and value form-decoded ("+" is a
// space, escapes decoded); none when an escape is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> decodeZelvaneFormQuery(std::string_view query);

}  // namespace zelvane
