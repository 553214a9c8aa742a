#include "store/IndexFile.h"

#include "base/File.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define KESTOVAR_CRC_FOLDING 1
#endif

namespace kestovar {

namespace {

// Sixteen tables, so that sixteen bytes go in per step: the checks of the
// entries' ids and of an import's mark cover every record they name.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;
constexpr CrcTables kCrcTables = [] {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t s = 1; s < t.size(); ++s) {
        for (std::size_t i = 0; i < 256; ++i)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
}();
constexpr const std::array<std::uint32_t, 256>& kCrcTable = kCrcTables[0];

#ifdef KESTOVAR_CRC_FOLDING
// With carry-less multiplication (PCLMULQDQ) the check of an import's
// records takes a tenth of the time the tables do: 64 bytes are folded in
// per step, four blocks of 16 at once, and the 128 bits that are left are
// reduced to the 32 of the check by Barrett's method. The constants are the
// powers of x modulo the polynomial, bit-reflected, that the folds need.
#define KESTOVAR_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

KESTOVAR_FOLDING_TARGET inline __m128i Load16(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x times the two constants of k, added to the next 16 bytes.
KESTOVAR_FOLDING_TARGET inline __m128i Fold16(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// n is at least 64 and a multiple of 16; crc is carried inverted, as the
// tables carry it.
KESTOVAR_FOLDING_TARGET std::uint32_t FoldedCrc(const std::uint8_t* p, std::size_t n,
                                                std::uint32_t crc)
{
    const __m128i by64 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i by16 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i to32 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x1 = Fold16(x1, by64, Load16(p));
        x2 = Fold16(x2, by64, Load16(p + 16));
        x3 = Fold16(x3, by64, Load16(p + 32));
        x4 = Fold16(x4, by64, Load16(p + 48));
    }
    x1 = Fold16(x1, by16, x2);
    x1 = Fold16(x1, by16, x3);
    x1 = Fold16(x1, by16, x4);
    for (; n >= 16; p += 16, n -= 16)
        x1 = Fold16(x1, by16, Load16(p));
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by16, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32), to32, 0x00));
    __m128i r = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    r = _mm_clmulepi64_si128(_mm_and_si128(r, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, r), 1));
}

bool CanFold()
{
    // Asked of the processor at the first long check, not at every start:
    // __builtin_cpu_supports would link in a constructor that asks it in
    // every program, the start-up check included, and CPUID is slow under
    // a hypervisor.
    static const bool can = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0 &&
               (ecx & bit_SSE4_1) != 0;
    }();
    return can;
}
#endif

}  // namespace

std::vector<std::uint8_t> IndexBytes(const std::vector<std::uint16_t>& index)
{
    std::vector<std::uint8_t> raw(2 * index.size());
    if constexpr (std::endian::native == std::endian::little) {
        if (!index.empty())
            std::memcpy(raw.data(), index.data(), raw.size());
    } else {
        for (std::size_t p = 0; p < index.size(); ++p) {
            raw[2 * p] = static_cast<std::uint8_t>(index[p] & 0xFF);
            raw[2 * p + 1] = static_cast<std::uint8_t>(index[p] >> 8);
        }
    }
    return raw;
}

void WriteIndexBytes(ByteFile& idx, const std::vector<std::uint8_t>& raw, bool flush)
{
    idx.seek(0);
    if (!raw.empty())
        idx.write(raw.data(), raw.size());
    if (idx.size() != raw.size())
        idx.truncate(raw.size());
    if (flush)
        idx.flush();
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc)
{
    crc = ~crc;
#ifdef KESTOVAR_CRC_FOLDING
    if (n >= 64 && CanFold()) {
        const std::size_t folded = n & ~std::size_t{15};
        crc = FoldedCrc(data, folded, crc);
        data += folded;
        n -= folded;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        const auto& t = kCrcTables;
        for (; n >= 16; data += 16, n -= 16) {
            std::uint32_t w[4];
            std::memcpy(w, data, sizeof w);
            w[0] ^= crc;
            crc = t[15][w[0] & 0xFF] ^ t[14][(w[0] >> 8) & 0xFF] ^ t[13][(w[0] >> 16) & 0xFF] ^
                  t[12][w[0] >> 24] ^ t[11][w[1] & 0xFF] ^ t[10][(w[1] >> 8) & 0xFF] ^
                  t[9][(w[1] >> 16) & 0xFF] ^ t[8][w[1] >> 24] ^ t[7][w[2] & 0xFF] ^
                  t[6][(w[2] >> 8) & 0xFF] ^ t[5][(w[2] >> 16) & 0xFF] ^ t[4][w[2] >> 24] ^
                  t[3][w[3] & 0xFF] ^ t[2][(w[3] >> 8) & 0xFF] ^ t[1][(w[3] >> 16) & 0xFF] ^
                  t[0][w[3] >> 24];
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace kestovar
