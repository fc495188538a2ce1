#include "writer_client/linker_refusals.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace pelora {
namespace {

constexpr std::string_view kMissing = "error while loading shared libraries: ";
constexpr std::string_view kFirstLibrary = "libavcodec.so.";
constexpr const char* kRebuild = "run \"npm rebuild @pelora/media-recorder\"";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "libavcodec.so.59" of "error while loading shared libraries: libavcodec.so.59: cannot ...".
std::string missingLibrary(const std::string& complaint) {
    if (complaint.rfind(kMissing, 0) != 0 || !contains(complaint, "cannot open shared object")) {
        return {};
    }
    const size_t end = complaint.find(':', kMissing.size());
    return complaint.substr(kMissing.size(), end - kMissing.size());
}

// Debian names FFmpeg's libraries by one rule: libavcodec.so.59 is in libavcodec59.
std::string debianPackage(const std::string& library) {
    const size_t dot = library.find(".so.");
    if (dot == std::string::npos ||
        (library.rfind("libav", 0) != 0 && library.rfind("libsw", 0) != 0)) {
        return {};
    }
    return library.substr(0, dot) + library.substr(dot + 4);
}

}  // namespace

bool isLinkerRefusal(const std::string& said) {
    return contains(said, kMissing) || contains(said, "symbol lookup error: ") ||
           (contains(said, ": version `") && contains(said, "' not found"));
}

std::string linkerComplaint(const std::string& said) {
    const size_t end = said.find_last_not_of('\n');
    if (end == std::string::npos) {
        return {};
    }
    const size_t before = said.rfind('\n', end);
    const std::string line =
        said.substr(before == std::string::npos ? 0 : before + 1, end - (before + 1) + 1);
    const size_t colon = line.find(": ");
    return colon == std::string::npos ? line : line.substr(colon + 2);
}

std::string describeRefusals(const std::vector<std::string>& complaints) {
    const auto further =
        std::find_if(complaints.begin(), complaints.end(), [](const std::string& complaint) {
            return missingLibrary(complaint).rfind(kFirstLibrary, 0) != 0;
        });
    std::vector<std::string> libraries;
    for (const std::string& complaint : complaints) {
        const std::string library = missingLibrary(complaint);
        if (std::find(libraries.begin(), libraries.end(), library) == libraries.end()) {
            libraries.push_back(library);
        }
    }
    if (further == complaints.end() && libraries.size() > 1) {
        std::string names;
        for (const std::string& library : libraries) {
            names += (names.empty() ? "" : ", ") + library;
        }
        return "none of " + names +
               " can be opened; install FFmpeg's libraries (sudo apt-get install ffmpeg), or, if "
               "they are of another generation, " +
               kRebuild;
    }
    const std::string& complaint = further == complaints.end() ? complaints.front() : *further;
    const std::string library = missingLibrary(complaint);
    const std::string package = debianPackage(library);
    if (library.empty()) {
        return complaint + "; " + kRebuild;
    }
    return complaint + "; install it" +
           (package.empty() ? "" : " (sudo apt-get install " + package + ")") +
           ", or, after an upgrade of the system, " + kRebuild;
}

}  // namespace pelora
