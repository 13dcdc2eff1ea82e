#pragma once

#include <cstddef>

namespace TUIO {

// Checks of OSC packets from the network, made before the OSC library reads a
// byte of them: the library trusts the sizes it finds (a blob claiming more than
// the datagram holds sends it reading far past its end), so everything it will
// follow must be shown to fit first.

// The bundle at `data` (or any packet not starting with '#', which is left to
// OscMessageFits) is well formed: a "#bundle" head and time tag, then elements
// whose 32-bit sizes are multiples of four, not zero, and fit the bundle, down
// to bundles nested `maxDepth` deep. Deeper bundles are not looked into: their
// reader refuses them unread.
bool OscBundleFits(const char* data, std::size_t size, int maxDepth);

// The message at `data` is well formed OSC: a padded address, then either
// nothing or a padded type-tag string of known tags, each argument inside
// `size` (strings padded with NULs, blobs no longer than what is left). Arrays
// are refused: no TUIO message has one.
bool OscMessageFits(const char* data, std::size_t size);

}  // namespace TUIO
