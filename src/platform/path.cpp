/*
 * Cleans and joins paths by their text alone, without asking the file system. joinPath glues its
 * elements together and hands the result to cleanPath, which sets the volume aside, reduces the
 * rest to a stack of elements and rebuilds the path from both. The separator passed in decides
 * whether the Windows rules apply.
 */
#include "platform/path.h"

namespace qvn::platform {

namespace {

bool isSeparator(char c, char separator) {
  return c == separator || (separator == '\\' && c == '/');
}

// Length of the volume that leads a Windows path: "C:" or "\\host\share"; 0 elsewhere.
size_t volumeLength(std::string_view path, char separator) {
  if (separator != '\\') {
    return 0;
  }
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  // A UNC path: two separators, a host, a separator, a share.
  if (path.size() >= 5 && isSeparator(path[0], separator) && isSeparator(path[1], separator) &&
      !isSeparator(path[2], separator) && path[2] != '.') {
    size_t n = 3;
    while (n < path.size() && !isSeparator(path[n], separator)) {
      ++n;
    }
    if (n < path.size()) {
      ++n;
      size_t share = n;
      while (n < path.size() && !isSeparator(path[n], separator)) {
        ++n;
      }
      if (n > share) {
        // For "\\server\share\dir" this is 14, so the separator after the share begins the rest
        // and makes it rooted.
        return n;
      }
    }
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view path, char separator) {
  const size_t volumeLen = volumeLength(path, separator);
  std::string volume(path.substr(0, volumeLen));
  for (char& c : volume) {
    if (isSeparator(c, separator)) {
      c = separator;
    }
  }
  std::string_view rest = path.substr(volumeLen);
  const bool rooted = !rest.empty() && isSeparator(rest[0], separator);

  std::vector<std::string_view> elements;
  size_t dotdotFloor = 0;  // elements below this index are ".." that cannot be removed
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i], separator)) {
      ++i;
    }
    size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i], separator)) {
      ++i;
    }
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") {
      continue;
    }
    if (element == "..") {
      // Only a named element may be popped. "../../x/.." pushes two ".." and raises the floor to
      // 2, then pushes and pops "x", leaving "../..". In a rooted path the floor stays 0 and a
      // surplus ".." is dropped, so "/a/../../b" gives "/b".
      if (elements.size() > dotdotFloor) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        dotdotFloor = elements.size();
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = volume;
  if (rooted) {
    out += separator;
  }
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) {
      out += separator;
    }
    out += elements[k];
  }
  // Neither a root nor an element followed the volume: "a/.." becomes "." and "C:" becomes "C:.".
  if (out.empty() || out == volume) {
    out += '.';
  }
  return out;
}

std::string joinPath(const std::vector<std::string>& elements, char separator) {
  std::string joined;
  for (const std::string& element : elements) {
    if (element.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += separator;
    }
    joined += element;
  }
  // Returns early because cleanPath would turn the empty string into ".".
  if (joined.empty()) {
    return joined;
  }
  return cleanPath(joined, separator);
}

}  // namespace qvn::platform
