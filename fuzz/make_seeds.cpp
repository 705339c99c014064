// Writes the seed inputs of the inflate and reader fuzzers: for the inflate
// fuzzer each given media file deflated (zlib format) with a script tail, so
// that the fuzzer starts from intact zlib streams of real media; for the
// reader fuzzer a few short scripts. Deterministic: the same files give the
// same seeds. Run at build time by the fuzz folder's seeds target.
//
//   make_seeds INFLATE_DIR READER_DIR MEDIA...
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t GState = 12345;
std::uint8_t NextByte() {
  GState = GState * 1103515245u + 12345u;
  return static_cast<std::uint8_t>(GState >> 16);
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_seeds INFLATE_DIR READER_DIR MEDIA...\n");
    return 1;
  }
  const std::string inflateDir = argv[1], readerDir = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> media{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    uLongf length = compressBound(media.size());
    std::vector<std::uint8_t> seed(length);
    if (compress2(seed.data(), &length, media.data(), media.size(), Z_DEFAULT_COMPRESSION) != Z_OK) return 1;
    seed.resize(length);
    // The fuzzer reads its script from the input's end; the last byte,
    // even, says "the data is a zlib stream already".
    for (int k = 0; k < 160; ++k) seed.push_back(NextByte());
    seed.back() &= 0xFE;
    if (!Write(inflateDir + "/" + BaseName(argv[i]) + ".z", seed)) return 1;
  }
  for (int n = 0; n < 8; ++n) {
    std::vector<std::uint8_t> script(64 + 48 * n);
    for (auto& b : script) b = NextByte();
    if (!Write(readerDir + "/script" + std::to_string(n), script)) return 1;
  }
  return 0;
}
