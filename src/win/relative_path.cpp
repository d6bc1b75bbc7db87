/*
 * Compares and tidies '/'-separated paths as text; the working folder is the one thing asked of
 * the system, so symbolic links stay unresolved.
 */
#include "win/relative_path.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

std::string relative_to_folder(const std::string& path, const std::string& folder)
{
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (path == base)
        return "";
    // The root is its own separator, so the test below, which wants a '/' right after the base,
    // would miss its contents.
    if (base == "/")
        return path.size() > 1 && path[0] == '/' ? path.substr(1) : path;
    if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
        return path.substr(base.size() + 1);
    return path;
}

std::string current_folder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        // Only a buffer that is too small earns another try; doubling from 4096 bytes ends with
        // the attempt at 2 MiB.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return "";
        buffer.resize(buffer.size() * 2);
    }
}

std::string absolute_path(const std::string& path)
{
    std::string full = !path.empty() && path[0] == '/' ? path : current_folder() + "/" + path;
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t end = full.find('/', i);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(i, end - i);
        // At the root ".." has nothing to remove and is dropped: "/a/../../b" gives "/b".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}
