/*
 * Lists an object's initialisers by reading the file's bytes, without loading it. The whole file
 * goes into an Image, the section headers lead to the init array and symbol table, and each array
 * slot is turned into an address and then into a function name. An empty result with `error`
 * untouched means there is no initialiser, so callers should pass in an empty `error`.
 */
#include "tests/reliability/ElfInitArray.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace ombrex::reliability {
namespace {

// A bounds-checked view of the file's bytes.
class Image {
  public:
    explicit Image(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    // T must be trivially copyable. Copying the bytes avoids misaligned access at odd offsets.
    template <class T>
    bool read(uint64_t offset, T& out) const {
        // Comparing the remaining bytes avoids a sum that could wrap. In a 100-byte file, an
        // 8-byte read at offset 96 fails because only 4 remain.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return false;
        }
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }
    std::string text(uint64_t offset) const {
        if (offset >= bytes_.size()) {
            return std::string();
        }
        const char* start = bytes_.data() + offset;
        // The length is capped at the end of the file, so an unterminated string cannot run past
        // it.
        return std::string(start, strnlen(start, bytes_.size() - offset));
    }

  private:
    std::vector<char> bytes_;
};

}  // namespace

std::vector<std::string> initArrayFunctions(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return {};
    }
    const Image image(std::vector<char>(std::istreambuf_iterator<char>(in), {}));

    Elf64_Ehdr header;
    // The read comes first, so the header's fields are examined only once filled. The entry size
    // must match because the loop below steps by sizeof(Elf64_Shdr).
    if (!image.read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        error = path + " is no 64-bit ELF object";
        return {};
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!image.read(header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
            error = "truncated section headers";
            return {};
        }
    }

    // These point into `sections`, which must not be resized from here on.
    const Elf64_Shdr* initArray = nullptr;
    const Elf64_Shdr* symbols = nullptr;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_INIT_ARRAY) {
            initArray = &section;
        } else if (section.sh_type == SHT_SYMTAB) {
            symbols = &section;
        }
    }
    if (initArray == nullptr) {
        return {};  // nothing to call
    }
    // A symbol table's sh_link is the index of its string table, so it is checked before being
    // used as one.
    if (symbols == nullptr || symbols->sh_link >= sections.size()) {
        error = "no symbol table to name the entries by";
        return {};
    }
    const Elf64_Shdr& names = sections[symbols->sh_link];

    std::vector<std::string> functions;
    for (uint64_t at = 0; at + sizeof(uint64_t) <= initArray->sh_size; at += sizeof(uint64_t)) {
        uint64_t target = 0;
        image.read(initArray->sh_offset + at, target);
        // A position-independent object may leave the slot to a relative relocation.
        const uint64_t slot = initArray->sh_addr + at;
        // Relocations name the slot by its address, not its file offset. With sh_addr 0x3000, the
        // third slot is 0x3010; a relative relocation there with addend 0x1200 makes the target
        // 0x1200. A non-zero value stored in the file takes precedence.
        for (const Elf64_Shdr& section : sections) {
            if (target != 0 || section.sh_type != SHT_RELA) {
                continue;
            }
            for (uint64_t r = 0; r + sizeof(Elf64_Rela) <= section.sh_size;
                 r += sizeof(Elf64_Rela)) {
                Elf64_Rela rela;
                if (image.read(section.sh_offset + r, rela) && rela.r_offset == slot &&
                    ELF64_R_TYPE(rela.r_info) == R_X86_64_RELATIVE) {
                    target = static_cast<uint64_t>(rela.r_addend);
                }
            }
        }
        std::string name = "?";
        // The first named function symbol at the address wins, so aliases yield one name. Without
        // a match "?" stays, which keeps one result per slot.
        for (uint64_t s = 0; s + sizeof(Elf64_Sym) <= symbols->sh_size; s += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            if (image.read(symbols->sh_offset + s, symbol) &&
                ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_value == target &&
                symbol.st_name != 0) {
                name = image.text(names.sh_offset + symbol.st_name);
                break;
            }
        }
        functions.push_back(name);
    }
    return functions;
}

}  // namespace ombrex::reliability
