/*
 * Builds, checks and prints security identifiers, and packs them into the two blobs that carry
 * them: the token-user blob and the user list. A Sid keeps just its binary form, and the accessors
 * decode fields from those bytes on demand. SidLengthOf is the one structural check for binary
 * input; FromBinary and TokenUserSid both rest on it. FromString checks its text itself, while
 * Make trusts its arguments. The list functions treat entries as plain bytes and do not check that
 * they are SIDs.
 */
#include "common/sid.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace cv {

namespace {

// Copies in the host's byte order, which is little-endian on a little-endian host; memcpy lets p
// be unaligned.
uint32_t ReadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

// Takes decimal or 0x-prefixed hex and demands that the whole text is used, so "12a", an empty
// text or a value too large for T gives nullopt. A bare "0x" keeps its prefix, is read as decimal,
// stops at the x and is refused.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

// Bytes after the SID are allowed here: with a count of 2 the result is 16, however much longer
// the input is.
std::optional<size_t> SidLengthOf(std::span<const uint8_t> bytes) {
    if (bytes.size() < 8 || bytes[0] != 1 || bytes[1] > kSidMaxSubAuthorities)
        return std::nullopt;
    size_t len = SidLength(bytes[1]);
    if (bytes.size() < len)
        return std::nullopt;
    return len;
}

std::optional<Sid> Sid::FromBinary(std::span<const uint8_t> bytes) {
    auto len = SidLengthOf(bytes);
    if (!len || *len != bytes.size())
        return std::nullopt;
    Sid sid;
    sid.bytes_.assign(bytes.begin(), bytes.end());
    return sid;
}

std::optional<Sid> Sid::FromString(std::string_view text) {
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
        return std::nullopt;
    text.remove_prefix(2);
    std::vector<std::string_view> parts;
    while (true) {
        // Empty pieces are kept, so "S-1-" yields "1" and "", and the empty authority is then
        // refused by ParseNumber.
        size_t dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos)
            break;
        text.remove_prefix(dash + 1);
    }
    // revision, authority, then 0..15 sub-authorities
    if (parts.size() < 2 || parts.size() - 2 > kSidMaxSubAuthorities)
        return std::nullopt;
    auto revision = ParseNumber<uint8_t>(parts[0]);
    auto authority = ParseNumber<uint64_t>(parts[1]);
    // The authority field has 6 bytes, so a value of 2^48 or more cannot be stored.
    if (!revision || *revision != 1 || !authority || *authority >> 48)
        return std::nullopt;
    Sid sid;
    sid.bytes_.assign(SidLength(parts.size() - 2), 0);
    sid.bytes_[0] = 1;
    sid.bytes_[1] = static_cast<uint8_t>(parts.size() - 2);
    // The authority is stored most significant byte first, unlike the sub-authorities: 5 becomes
    // 00 00 00 00 00 05.
    for (int i = 0; i < 6; ++i)
        sid.bytes_[2 + i] = static_cast<uint8_t>(*authority >> (8 * (5 - i)));
    for (size_t i = 2; i < parts.size(); ++i) {
        auto sub = ParseNumber<uint32_t>(parts[i]);
        if (!sub)
            return std::nullopt;
        WriteLe32(&sid.bytes_[8 + 4 * (i - 2)], *sub);
    }
    return sid;
}

// Checks nothing: the caller must pass at most 15 sub-authorities and an authority below 2^48,
// whose higher bits would be dropped.
Sid Sid::Make(uint64_t authority, std::initializer_list<uint32_t> sub_authorities) {
    Sid sid;
    sid.bytes_.assign(SidLength(sub_authorities.size()), 0);
    sid.bytes_[0] = 1;
    sid.bytes_[1] = static_cast<uint8_t>(sub_authorities.size());
    for (int i = 0; i < 6; ++i)
        sid.bytes_[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
    size_t off = 8;
    for (uint32_t sub : sub_authorities) {
        WriteLe32(&sid.bytes_[off], sub);
        off += 4;
    }
    return sid;
}

uint64_t Sid::authority() const {
    uint64_t a = 0;
    for (int i = 0; i < 6; ++i)
        a = (a << 8) | bytes_[2 + i];
    return a;
}

// Needs i below sub_authority_count(); the index is not checked.
uint32_t Sid::sub_authority(unsigned i) const {
    return ReadLe32(&bytes_[8 + 4 * i]);
}

std::string Sid::ToString() const {
    std::string text = "S-1-";
    uint64_t a = authority();
    // An authority of 2^32 or more is printed in hex, a form that FromString reads back.
    if (a >> 32) {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, 16);
        (void)ec;
        text += "0x";
        for (char* p = buf; p != end; ++p)
            text += static_cast<char>(std::toupper(*p));
    } else {
        text += std::to_string(a);
    }
    for (unsigned i = 0; i < sub_authority_count(); ++i) {
        text += '-';
        text += std::to_string(sub_authority(i));
    }
    return text;
}

Sid SidLocalSystem() {
    return Sid::Make(5, {18});
}
Sid SidLocalService() {
    return Sid::Make(5, {19});
}
Sid SidNetworkService() {
    return Sid::Make(5, {20});
}
Sid SidEveryone() {
    return Sid::Make(1, {0});
}

std::vector<uint8_t> MakeTokenUser(const Sid& sid, uint32_t reference, uint32_t attributes) {
    std::vector<uint8_t> blob(kTokenUserHeader + sid.size());
    WriteLe32(&blob[0], reference);
    WriteLe32(&blob[4], attributes);
    std::memcpy(&blob[kTokenUserHeader], sid.bytes().data(), sid.size());
    return blob;
}

void RewriteTokenUserSidOffset(std::span<uint8_t> blob) {
    if (blob.size() >= 4)
        WriteLe32(blob.data(), static_cast<uint32_t>(kTokenUserHeader));
}

// Ignores both header words and any bytes after the SID; the span is trimmed because FromBinary
// wants the exact length.
std::optional<Sid> TokenUserSid(std::span<const uint8_t> blob) {
    if (blob.size() < kTokenUserHeader)
        return std::nullopt;
    auto rest = blob.subspan(kTokenUserHeader);
    auto len = SidLengthOf(rest);
    if (!len)
        return std::nullopt;
    return Sid::FromBinary(rest.first(*len));
}

// Entries follow each other without padding. An empty entry followed by S-1-5-18 takes 4 + (4 +
// 12) = 20 bytes.
std::vector<uint8_t> EncodeUserList(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> out;
    for (const auto& e : entries) {
        uint8_t len[4];
        WriteLe32(len, static_cast<uint32_t>(e.size()));
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Every early return leaves exact false but keeps the entries read so far. Empty input gives no
// entries and exact true.
UserListParse ParseUserList(std::span<const uint8_t> input, size_t max_entries) {
    UserListParse result;
    size_t off = 0;
    while (off < input.size()) {
        // Tested only while input remains, so a list of exactly max_entries still counts as exact.
        if (result.entries.size() == max_entries)
            return result;  // more than the cap
        if (input.size() - off < 4)
            return result;
        uint32_t len = ReadLe32(&input[off]);
        off += 4;
        if (len > input.size() - off)
            return result;
        result.entries.emplace_back(input.begin() + off, input.begin() + off + len);
        off += len;
    }
    result.exact = true;
    return result;
}

}  // namespace cv
