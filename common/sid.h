// Security identifiers: binary form, "S-1-..." text, the token-user blob and
// the user list of IOCTL_CMD_SET_USERS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

inline constexpr int kSidMaxSubAuthorities = 15;

// Length of a binary SID with n sub-authorities.
constexpr size_t SidLength(unsigned sub_authorities) {
    return 8 + 4 * size_t{sub_authorities};
}

// Length of the SID at the start of bytes, when bytes hold a whole one.
std::optional<size_t> SidLengthOf(std::span<const uint8_t> bytes);

class Sid {
  public:
    static std::optional<Sid> FromString(std::string_view text);
    static std::optional<Sid> FromBinary(std::span<const uint8_t> bytes);  // exact length
    static Sid Make(uint64_t authority, std::initializer_list<uint32_t> sub_authorities);

    std::string ToString() const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    uint64_t authority() const;
    unsigned sub_authority_count() const { return bytes_[1]; }
    uint32_t sub_authority(unsigned i) const;

    friend bool operator==(const Sid&, const Sid&) = default;

  private:
    std::vector<uint8_t> bytes_;
};

// Well-known SIDs.
Sid SidLocalSystem();     // S-1-5-18
Sid SidLocalService();    // S-1-5-19
Sid SidNetworkService();  // S-1-5-20
Sid SidEveryone();        // S-1-1-0

// The 32-bit TOKEN_USER blob: u32 SID reference, u32 attributes, then the SID.
inline constexpr size_t kTokenUserHeader = 8;
std::vector<uint8_t> MakeTokenUser(const Sid& sid, uint32_t reference = 0, uint32_t attributes = 0);
// Rewrites the blob's first word, the SID reference, as the SID's offset in the blob.
void RewriteTokenUserSidOffset(std::span<uint8_t> blob);
// The SID the blob carries, when the blob holds a whole one after its header.
std::optional<Sid> TokenUserSid(std::span<const uint8_t> blob);

// User list: entries of {u32 length, that many SID bytes}. Entry 0 is the
// catch-all entry, of length 0.
std::vector<uint8_t> EncodeUserList(const std::vector<std::vector<uint8_t>>& entries);

struct UserListParse {
    std::vector<std::vector<uint8_t>> entries;  // at most max_entries
    bool exact = false;  // the entries filled the input exactly and none was dropped
};
UserListParse ParseUserList(std::span<const uint8_t> input, size_t max_entries);

}  // namespace cv
