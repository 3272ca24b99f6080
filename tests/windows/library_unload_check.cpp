// Loads libquarlix.dll at run time, writes an archive through it, unloads it
// and returns. A library whose unloading waits for threads that can no longer
// end keeps FreeLibrary, and so this program, from ever returning: run it
// with a time limit.
//
//   quarlix_library_unload_check PATH_OF_DLL ARCHIVE_TO_WRITE
#include <windows.h>

#include <cstdio>
#include <vector>

#include "quarlix/quarlix.h"

namespace {

template <typename Function>
Function* Find(HMODULE library, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH_OF_DLL ARCHIVE_TO_WRITE\n", argv[0]);
    return 2;
  }
  const HMODULE library = ::LoadLibraryA(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  auto* create = Find<decltype(quarlix_writer_create)>(library, "quarlix_writer_create");
  auto* addBytes = Find<decltype(quarlix_writer_add_bytes)>(library, "quarlix_writer_add_bytes");
  auto* commit = Find<decltype(quarlix_writer_commit)>(library, "quarlix_writer_commit");
  auto* release = Find<decltype(quarlix_writer_free)>(library, "quarlix_writer_free");
  auto* demoKey = Find<decltype(quarlix_demo_key)>(library, "quarlix_demo_key");
  if (!create || !addBytes || !commit || !release || !demoKey) {
    std::fprintf(stderr, "%s lacks a function of the interface\n", argv[1]);
    return 1;
  }

  // Large enough that the deflate parse is spread over threads.
  std::vector<unsigned char> data(4 << 20);
  unsigned state = 1;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>("abcdefgh"[(state >> 16) % 8]);
  }
  quarlix_writer* writer = nullptr;
  if (create(argv[2], demoKey(), &writer) != QUARLIX_OK ||
      addBytes(writer, data.data(), data.size(), "large.bin") != QUARLIX_OK ||
      addBytes(writer, "small", 5, "small.txt") != QUARLIX_OK || commit(writer) != QUARLIX_OK) {
    std::fprintf(stderr, "writing %s failed\n", argv[2]);
    release(writer);
    return 1;
  }
  release(writer);

  if (!::FreeLibrary(library)) {
    std::fprintf(stderr, "FreeLibrary failed\n");
    return 1;
  }
  std::printf("wrote %s and unloaded the library\n", argv[2]);
  return 0;
}
