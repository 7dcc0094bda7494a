// Writes seed inputs for the fuzz targets, each in the form its target reads, from the code that
// makes such inputs for real: rings filled by the providers' ring writer, session scripts of the
// packets providers and tools send, command lines the platform builds from argv lists.
//   make_seeds ring DIR | wire DIR | command-line DIR | case DIR | code-integrity DIR
//   make_seeds unsigned OUT SIGNED   the module SIGNED without its signature block
//   make_seeds elf OUT               the smallest loadable ELF header of this machine
//   make_seeds split DIR FILE        FILE's lines in slices of 16 lines, each a file in DIR
//   make_seeds key-forms DIR PEM     the key file PEM in the other forms the trust store reads
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/trace_session_records.h"
#include "platform/common/trace_session_ring.h"
#include "platform/posix/command_line_posix.h"
#include "platform/posix/trace_session_wire.h"
#include "platform/signed_image.h"

namespace {

namespace ts = platform::trace_session;
using Bytes = std::vector<uint8_t>;

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

template <typename T>
void Append(Bytes* bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes->insert(bytes->end(), p, p + sizeof value);
}

constexpr platform::Guid kGuid = {0x6A3F8E21, 0x11D2, 0x4C7B, {0x9E, 1, 2, 3, 4, 5, 6, 7}};

// Messages written by the ring writer from position start; with a reservation left unpublished
// at the end when torn. As trace_ring_fuzz reads it.
Bytes RingSeed(uint64_t start, int messages, bool torn) {
  constexpr uint64_t kCapacity = ts::kRingMinCapacity;
  // One buffer, the shared one, which every writer reaches.
  std::vector<uint8_t> mapping(ts::RingMappingSize(kCapacity, 1), 0);
  ts::InitRing(mapping.data(), kCapacity, 1);
  auto* header = reinterpret_cast<ts::BufferHeader*>(mapping.data() + sizeof(ts::RingHeader));
  header->tail = start;
  header->reserve = start;
  ts::RingWriter writer;
  if (!writer.Attach(mapping.data(), mapping.size())) return {};
  const char text[] = "module loaded";
  const char16_t wide[] = u"C:\\plugins\\rybus.dll";
  const uint64_t status = 0xC0000135;
  const uint32_t count = 7;
  for (int i = 0; i < messages; ++i) {
    platform::TraceArgument args[4] = {
        {&status, sizeof status}, {text, sizeof text}, {wide, sizeof wide}, {&count, sizeof count}};
    ts::MessageStamp stamp{0x2B,
                           4242,
                           1767225600000000000ull + static_cast<uint64_t>(i) * 1000,
                           4242,
                           static_cast<uint16_t>(10 + i),
                           &kGuid};
    bool wake = false;
    writer.Write(stamp, args, static_cast<size_t>(i % 5), &wake);
  }
  uint64_t reserve = header->reserve;
  if (torn) reserve += 64;  // a writer that reserved and has not published yet
  Bytes seed;
  Append(&seed, start);
  Append(&seed, reserve);
  Append(&seed, uint64_t{3});
  const uint8_t* data = mapping.data() + ts::RingHeadersSize(1);
  for (uint64_t p = start; p < reserve; ++p) seed.push_back(data[p & (kCapacity - 1)]);
  return seed;
}

// One step of a trace_wire_fuzz script.
void Step(Bytes* script, uint8_t control, const void* bytes, size_t size) {
  script->push_back(control);
  Append(script, static_cast<uint16_t>(size));
  const auto* p = static_cast<const uint8_t*>(bytes);
  script->insert(script->end(), p, p + size);
}

bool WireSeeds(const std::string& dir) {
  bool ok = true;
  // A provider: hello, settings back, a ring with one record, the end.
  {
    Bytes script;
    ts::HelloPacket hello{ts::MakeHeader(ts::kPacketHello), 4242, 0};
    Step(&script, 4, &hello, sizeof hello);
    Bytes ring = RingSeed(0, 3, false);
    // The ring step: the reserve position, then the records.
    Bytes write(ring.begin() + 8, ring.begin() + 16);
    write.insert(write.end(), ring.begin() + 24, ring.end());
    Step(&script, 3 | 4, write.data(), write.size());
    Step(&script, 2, nullptr, 0);
    ok = Write(dir + "/provider", script) && ok;
  }
  // The tools' requests, each on its own connection, each answered.
  {
    Bytes script;
    ts::PacketHeader query = ts::MakeHeader(ts::kPacketQuery);
    Step(&script, 1 | 4, &query, sizeof query);
    ts::UpdatePacket update{ts::MakeHeader(ts::kPacketUpdate), 0x3, 5, {}};
    Step(&script, 1 | 4, &update, sizeof update);
    ts::PacketHeader stop = ts::MakeHeader(ts::kPacketStop);
    Step(&script, 1 | 4, &stop, sizeof stop);
    ok = Write(dir + "/tools", script) && ok;
  }
  // A peer that speaks out of turn: hello twice, then a settings packet of its own.
  {
    Bytes script;
    ts::HelloPacket hello{ts::MakeHeader(ts::kPacketHello), 1, 0};
    Step(&script, 0, &hello, sizeof hello);
    Step(&script, 4, &hello, sizeof hello);
    ts::SettingsPacket settings{};
    settings.header = ts::MakeHeader(ts::kPacketSettings);
    settings.count = 1;
    Step(&script, 1 | 4, &settings, ts::SettingsPacketSize(1));
    ok = Write(dir + "/out-of-turn", script) && ok;
  }
  return ok;
}

Bytes Utf16(const std::u16string& text) {
  Bytes bytes(text.size() * 2);
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

bool CommandLineSeeds(const std::string& dir) {
  const std::vector<std::vector<std::string>> lists = {
      {"ryhost", "--main", "rycon", "--plug", "rybus", "--plug", "rycomms"},
      {"C:\\Program Files\\ryhost\\ryhost.exe", "a b", "", "tab\there", "quote\"in", "trailing\\",
       "\\\\server\\share\\", "\\\"", "caf\xC3\xA9", "bad\xFF\xFEutf8"},
  };
  bool ok = true;
  int n = 0;
  for (const auto& argv : lists) {
    // As argv bytes, and as the command line the platform builds from them.
    Bytes joined;
    for (size_t i = 0; i < argv.size(); ++i) {
      if (i > 0) joined.push_back(0);
      joined.insert(joined.end(), argv[i].begin(), argv[i].end());
    }
    ok = Write(dir + "/argv-" + std::to_string(n), joined) && ok;
    ok =
        Write(dir + "/line-" + std::to_string(n), Utf16(platform::posix::BuildCommandLine(argv))) &&
        ok;
    ++n;
  }
  ok = Write(dir + "/line-hand", Utf16(u"  a\\\\\\\"b \"c d\"\"e\" \\\\\"f g\" \t h\\")) && ok;
  return ok;
}

// Pairs of texts (the first one's length in units, then both), UTF-16.
bool CaseSeeds(const std::string& dir) {
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"Hello, World", u"hELLO, wORLD"},
      {u"\u03A3\u03C3\u03C2", u"\u03C3\u03A3\u03A3"},      // Greek sigmas
      {u"stra\u00DFe", u"STRASSE"},                        // no simple folding to "ss"
      {u"\U00010400\U00010428", u"\U00010428\U00010400"},  // Deseret, in pairs
      {u"\xD801 lone \xDC00", u"\xD801 LONE \xDC00"},      // lone surrogates
      {u"\u0130\u0131i", u"i\u0049I"},                     // Turkish i's
      {u"\u1E9E\u212A\u2126", u"\u00DFk\u03C9"},           // capital sharp s, Kelvin, Ohm
      {u"\uFF21\uFF42", u"\uFF41\uFF22"},                  // full-width letters
  };
  bool ok = true;
  int n = 0;
  for (const auto& [a, b] : pairs) {
    Bytes seed;
    Append(&seed, static_cast<uint16_t>(a.size()));
    Bytes wa = Utf16(a);
    Bytes wb = Utf16(b);
    seed.insert(seed.end(), wa.begin(), wa.end());
    seed.insert(seed.end(), wb.begin(), wb.end());
    ok = Write(dir + "/pair-" + std::to_string(n++), seed) && ok;
  }
  return ok;
}

bool CodeIntegritySeeds(const std::string& dir) {
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  return Write(dir + "/on", text("test-signing = on\n")) &&
         Write(dir + "/spaced", text("\t test-signing\t=\ton \t# test keys only\r\n\n#\n")) &&
         Write(dir + "/empty", text("# nothing set\n"));
}

// An ELF header that the loader takes for a module of this machine, and nothing else.
Bytes ElfHeader() {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
#if defined(__x86_64__)
  header.e_machine = EM_X86_64;
#elif defined(__aarch64__)
  header.e_machine = EM_AARCH64;
#else
  header.e_machine = EM_RISCV;
#endif
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  Bytes bytes;
  Append(&bytes, header);
  return bytes;
}

bool Unsigned(const std::string& out, const std::string& in) {
  std::ifstream file(in, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  RySignatureBlock block;
  if (platform::ReadSignatureBlock(bytes.data(), bytes.size(), &block) ==
      platform::SignatureCheck::kValid)
    bytes.resize(bytes.size() - RY_SIGNATURE_BLOCK_SIZE);
  return Write(out, bytes);
}

bool Split(const std::string& dir, const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::string slice;
  int lines = 0;
  int n = 0;
  bool ok = true;
  while (std::getline(file, line)) {
    slice += line + "\n";
    if (++lines % 16 == 0) {
      ok = Write(dir + "/slice-" + std::to_string(n++), Bytes(slice.begin(), slice.end())) && ok;
      slice.clear();
    }
  }
  if (!slice.empty())
    ok = Write(dir + "/slice-" + std::to_string(n), Bytes(slice.begin(), slice.end())) && ok;
  return ok && lines > 0;
}

// White space the trust store allows and OpenSSL's PEM reader does not: carriage returns before
// the block, and line ends of CR LF.
bool KeyForms(const std::string& dir, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string crlf;
  for (char c : pem) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const std::string leading = "\r\r" + pem;
  return !pem.empty() && Write(dir + "/leading-cr.pub", Bytes(leading.begin(), leading.end())) &&
         Write(dir + "/crlf.pub", Bytes(crlf.begin(), crlf.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_seeds KIND DIR | unsigned OUT SIGNED | elf OUT\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string dir = argv[2];
  bool ok = false;
  if (kind == "ring") {
    ok = Write(dir + "/messages", RingSeed(0, 12, false)) &&
         Write(dir + "/wrapping", RingSeed(ts::kRingMinCapacity * 3 - 200, 9, false)) &&
         Write(dir + "/torn", RingSeed(4096, 4, true));
  } else if (kind == "wire") {
    ok = WireSeeds(dir);
  } else if (kind == "command-line") {
    ok = CommandLineSeeds(dir);
  } else if (kind == "case") {
    ok = CaseSeeds(dir);
  } else if (kind == "code-integrity") {
    ok = CodeIntegritySeeds(dir);
  } else if (kind == "unsigned" && argc == 4) {
    ok = Unsigned(dir, argv[3]);
  } else if (kind == "key-forms" && argc == 4) {
    ok = KeyForms(dir, argv[3]);
  } else if (kind == "split" && argc == 4) {
    ok = Split(dir, argv[3]);
  } else if (kind == "elf") {
    ok = Write(dir, ElfHeader());
  } else {
    std::fprintf(stderr, "make_seeds: unknown kind %s\n", kind.c_str());
    return 2;
  }
  return ok ? 0 : 1;
}
