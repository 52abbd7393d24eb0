// hosts.dat: the host aliases of rule endpoints (ANY, SELF, LOCALNET,
// localhost) in section [_hosts_] of the install folder's file. The file is
// regenerated whole at every start and whenever an alias is missing, so
// edits of it do not survive. It has no lock: only the program writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cv {

inline constexpr const char* kHostsFileName = "hosts.dat";
inline constexpr const char* kHostsSection = "_hosts_";
inline constexpr size_t kAliasValueSize = 100;  // values read with at most 99 characters

// The computer's own address as dotted text, or empty.
using LocalAddressFn = std::function<std::string()>;

// The generated content for a local address text: lines separated by line
// feeds, none after the last.
std::string HostsFileContent(std::string_view local_address);

class HostsFile {
  public:
    // local_address defaults to the platform lookup.
    explicit HostsFile(std::string install_dir, LocalAddressFn local_address = {});

    const std::string& path() const { return path_; }

    // Rewrites the file with its generated content; false when it cannot be
    // created or written.
    bool Generate() const;

    // The alias's address in network order, or all ones for failure; fills
    // mask_text (at most 2 characters and a NUL) with the alias's mask, or
    // leaves it empty. A missing alias regenerates the file and reads again.
    uint32_t LookupHost(std::string_view name, char (&mask_text)[3]) const;

  private:
    std::string path_;
    LocalAddressFn local_address_;
};

}  // namespace cv
