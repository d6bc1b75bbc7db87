/* A CPU-bound workload for the interpreter's benchmark: a CRC-32 over 64 KB
   and a heap sort of 10,000 words. Results: [1] the CRC, [2] 1 when the
   words came out sorted, [3] their sum (unchanged by sorting). */
#include "guest.h"

static u8 buffer[65536];
static u32 words[10000];
static u32 crc_table[256];

/* The fixed start makes each run produce the same bytes and words, so the results can be compared
   between runs. */
static u32 seed = 12345;
static u32 next_random(void)
{
    seed = seed * 1103515245u + 12345u;
    return seed;
}

static u32 crc32(const u8* p, u32 n)
{
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; i++)
        crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

/* Restores the max-heap below start; end is the last index inclusive, and both subtrees of start
   must already be heaps. */
static void sift_down(u32* a, u32 start, u32 end)
{
    u32 root = start;
    while (2 * root + 1 <= end) {
        u32 child = 2 * root + 1;
        if (child + 1 <= end && a[child] < a[child + 1])
            child++;
        if (a[root] >= a[child])
            return;
        u32 t = a[root];
        a[root] = a[child];
        a[child] = t;
        root = child;
    }
}

static void heap_sort(u32* a, u32 n)
{
    /* Goes from the last parent to the root: for n = 10000, 4999 (whose only child is 9999) down
       to 0. Testing before the decrement keeps the unsigned index from wrapping. */
    for (u32 start = n / 2; start-- > 0;)
        sift_down(a, start, n - 1);
    for (u32 end = n - 1; end > 0; end--) {
        u32 t = a[0];
        a[0] = a[end];
        a[end] = t;
        sift_down(a, 0, end - 1);
    }
}

int main(void)
{
    /* The table must be filled before crc32 runs. */
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    /* Takes bits 16 to 23, since the low bits of this generator repeat with short periods. */
    for (u32 i = 0; i < sizeof buffer; i++)
        buffer[i] = (u8)(next_random() >> 16);
    guest_results[1] = crc32(buffer, sizeof buffer);

    u32 sum = 0;
    for (u32 i = 0; i < 10000; i++) {
        words[i] = next_random();
        sum += words[i];
    }
    heap_sort(words, 10000);
    u32 sorted = 1, after = 0;
    for (u32 i = 0; i < 10000; i++) {
        if (i && words[i - 1] > words[i])
            sorted = 0;
        after += words[i];
    }
    guest_results[2] = sorted;
    /* A 0 here reports that sorting lost or changed a word. */
    guest_results[3] = after == sum ? sum : 0;
    return 0;
}
