#pragma once

// The map from guest code to the host code compiled for it, and the
// bookkeeping that keeps the two consistent. Addresses are taken into a
// linear index space (RAM first, the BIOS behind it), so every alias of a
// word shares one entry. Memory holding code is watched in pages of 1 KB: a
// write only widens a page's dirty range; the blocks over the range are
// retired at the next lookup, and their host code is freed when compiled
// code is next entered.

#include <cstdint>
#include <vector>

class cpu;
struct cpu_info;
struct memory_window;
class code_cache;

// One compiled run of guest code.
struct code_block {
    uint32_t start = 0;       // linear index of the first instruction
    uint32_t end = 0;         // linear index behind the last one; 0 until first compiled
    uint32_t guest_start = 0; // the guest address the block was created through
    uint8_t* code = nullptr;  // host code, owned by the compiler
    uint32_t code_size = 0;
    bool valid = false;       // the code may be entered
    std::vector<uint32_t> extra_entries; // linear indices that lookups added since
};

struct block_node {
    code_block* block;
    block_node* next;
};

// Compiled code's stores test `blocks` of a page at 16-byte strides.
struct code_page {
    block_node* blocks = nullptr; // newest first
    uint16_t dirty_min = 0xFFFF;  // a dirty range exists while dirty_min <= dirty_max
    uint16_t dirty_max = 0;
    bool dirty() const { return dirty_min <= dirty_max; }
};
static_assert(sizeof(code_page) == 16);

// What the recompiler supplies to a cache.
class block_compiler {
public:
    virtual ~block_compiler() = default;
    // Compiles (or recompiles) a block: sets its end, code, entry slots and
    // validity and registers it; leaves it invalid and unregistered when no
    // code could be made.
    virtual void compile_block(code_cache& cache, code_block& block) = 0;
    virtual void free_code(code_block& block) = 0;
    // Host address of an entry-table value.
    virtual const uint8_t* code_at(uint32_t entry) const = 0;
    // Runs the owner's compiled code from its context pc until it leaves.
    virtual void run_compiled(cpu& c) = 0;
};

class code_cache {
public:
    static constexpr uint32_t page_shift = 10;
    static constexpr uint32_t analysis_words = 4100;

    code_cache(memory_window& window, const cpu_info& info, cpu& owner);
    ~code_cache();
    code_cache(const code_cache&) = delete;
    code_cache& operator=(const code_cache&) = delete;

    memory_window* window;
    const cpu_info* info;
    cpu* owner;
    std::vector<uint32_t> entries; // one host code value per word of the linear space, 0: none
    std::vector<code_page> pages;
    uint32_t page_count = 0;
    uint32_t page_nodes = 0;       // blocks' links on pages, over all pages; none: nothing is compiled
    uint32_t linear_size = 0;      // bytes of the linear space
    uint32_t ram_limit = 0;        // the window's RAM limit as configured (a watched slice clears the window's)
    std::vector<uint32_t> analysis;
    std::vector<code_block*> retired;
    std::vector<uint32_t> dirty_pages; // pages with a dirty range, each once
    block_compiler* compiler = nullptr; // owned
    uint64_t compile_count = 0;      // blocks compiled so far (recompiles included)
};

constexpr uint32_t no_linear_index = 0xFFFFFFFF;

// The linear index of a guest address, or no_linear_index for an address
// outside RAM and the BIOS (such code runs in the interpreter).
uint32_t translate_address(const code_cache& cache, uint32_t address);
// Whether compiled code may run at a guest address: one with a linear index
// outside the RAM mirrors above the first (compiled code keeps only the
// segment bits of its pc, so a mirror's own bits would be lost).
bool compiled_code_may_run(const code_cache& cache, uint32_t address);
// The word at a linear index (byte-swapped for processors that need it).
uint32_t fetch_code_word(const code_cache& cache, uint32_t index);
// End of the memory (RAM or BIOS) holding a linear index.
uint32_t linear_memory_end(const code_cache& cache, uint32_t index);

// The host code for a guest address, compiling as needed; null when the
// address has no linear index or no code could be compiled.
const uint8_t* code_cache_lookup(code_cache& cache, uint32_t address);
void invalidate_code_range(code_cache& cache, uint32_t start, uint32_t end);
void note_code_write(code_cache& cache, uint32_t address);
// The same for an 8-byte store: the aligned doubleword around the address.
void note_code_write64(code_cache& cache, uint32_t address);
void free_retired_blocks(code_cache& cache);
// Retires every block (the code arena is full).
void flush_code_cache(code_cache& cache);

void clean_code_page(code_cache& cache, uint32_t page);
void register_block(code_cache& cache, code_block& block);
void unregister_block(code_cache& cache, code_block& block);
void retire_block(code_cache& cache, code_block& block);
void add_block_entry(code_block& block, uint32_t index);
// The start of the nearest block beginning at or behind the block's end (or
// start) within 16 KB of its start, or no_linear_index.
uint32_t next_block_start(const code_cache& cache, const code_block& block);
