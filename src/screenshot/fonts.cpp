#include "screenshot/fonts.h"

namespace kx {

namespace {

// Eight glyphs side by side per block, one text row per glyph row, a blank
// between glyphs; characters 32 to 126 in order.
const char* const kGlyphFontText[] = {
    // space    '!'      '"'      '#'      '$'      '%'      '&'      '''
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ...X... ..X.X.. ....... ...X... ....... .XXX... ...X...",
    "....... ...X... ..X.X.. ..X.X.. .XXXXX. XX....X X...X.. ...X...",
    "....... ...X... ..X.X.. ..X.X.. X..X... XX...X. X...X.. ..X....",
    "....... ...X... ....... XXXXXXX X..X... ....X.. .X.X... .......",
    "....... ...X... ....... ..X.X.. .XXXXX. ...X... ..X.... .......",
    "....... ...X... ....... XXXXXXX ...X..X ..X.... .X.X..X .......",
    "....... ...X... ....... ..X.X.. ...X..X .X..... X...XX. .......",
    "....... ....... ....... ..X.X.. .XXXXX. X....XX X...XX. .......",
    "....... ...X... ....... ....... ...X... .....XX .XXX..X .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // '('      ')'      '*'      '+'      ','      '-'      '.'      '/'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....X.. ..X.... ....... ....... ....... ....... ....... ......X",
    "...X... ...X... ...X... ....... ....... ....... ....... .....X.",
    "..X.... ....X.. X..X..X ...X... ....... ....... ....... .....X.",
    "..X.... ....X.. .X.X.X. ...X... ....... ....... ....... ....X..",
    "..X.... ....X.. ..XXX.. XXXXXXX ....... .XXXXX. ....... ...X...",
    "..X.... ....X.. .X.X.X. ...X... ....... ....... ....... ..X....",
    "..X.... ....X.. X..X..X ...X... ....... ....... ....... .X.....",
    "...X... ...X... ...X... ....... ..XX... ....... ..XX... .X.....",
    "....X.. ..X.... ....... ....... ...X... ....... ..XX... X......",
    "....... ....... ....... ....... ..X.... ....... ....... .......",
    // '0'      '1'      '2'      '3'      '4'      '5'      '6'      '7'
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".XXXXX. ...X... .XXXXX. .XXXXX. ....XX. XXXXXXX ..XXXX. XXXXXXX",
    "X.....X ..XX... X.....X X.....X ...X.X. X...... .X..... ......X",
    "X....XX .X.X... ......X ......X ..X..X. X...... X...... .....X.",
    "X...X.X ...X... .....X. ......X .X...X. XXXXXX. X...... ....X..",
    "X..X..X ...X... ....X.. ..XXXX. X....X. ......X XXXXXX. ...X...",
    "X.X...X ...X... ...X... ......X XXXXXXX ......X X.....X ...X...",
    "XX....X ...X... ..X.... ......X .....X. ......X X.....X ..X....",
    "X.....X ...X... .X..... X.....X .....X. X.....X X.....X ..X....",
    ".XXXXX. .XXXXX. XXXXXXX .XXXXX. .....X. .XXXXX. .XXXXX. ..X....",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // '8'      '9'      ':'      ';'      '<'      '='      '>'      '?'
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".XXXXX. .XXXXX. ....... ....... ....... ....... ....... .XXXXX.",
    "X.....X X.....X ....... ....... .....X. ....... .X..... X.....X",
    "X.....X X.....X ..XX... ..XX... ....X.. ....... ..X.... ......X",
    "X.....X X.....X ..XX... ..XX... ...X... .XXXXX. ...X... .....X.",
    ".XXXXX. .XXXXXX ....... ....... ..X.... ....... ....X.. ....X..",
    "X.....X ......X ....... ....... ...X... .XXXXX. ...X... ...X...",
    "X.....X ......X ..XX... ..XX... ....X.. ....... ..X.... ...X...",
    "X.....X .....X. ..XX... ..XX... .....X. ....... .X..... .......",
    ".XXXXX. .XXXX.. ....... ...X... ....... ....... ....... ...X...",
    "....... ....... ....... ..X.... ....... ....... ....... .......",
    // '@'      'A'      'B'      'C'      'D'      'E'      'F'      'G'
    "....... ....... ....... ....... ....... ....... ....... .......",
    ".XXXXX. ..XXX.. XXXXXX. .XXXXX. XXXXX.. XXXXXXX XXXXXXX .XXXXX.",
    "X.....X .X...X. X.....X X.....X X....X. X...... X...... X.....X",
    "X..XXXX X.....X X.....X X...... X.....X X...... X...... X......",
    "X.X...X X.....X X.....X X...... X.....X X...... X...... X......",
    "X.X...X X.....X XXXXXX. X...... X.....X XXXXXX. XXXXXX. X..XXXX",
    "X.X..XX XXXXXXX X.....X X...... X.....X X...... X...... X.....X",
    "X..XX.X X.....X X.....X X...... X.....X X...... X...... X.....X",
    "X...... X.....X X.....X X.....X X....X. X...... X...... X.....X",
    ".XXXXX. X.....X XXXXXX. .XXXXX. XXXXX.. XXXXXXX X...... .XXXXX.",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // 'H'      'I'      'J'      'K'      'L'      'M'      'N'      'O'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "X.....X .XXXXX. ..XXXXX X.....X X...... X.....X X.....X .XXXXX.",
    "X.....X ...X... .....X. X....X. X...... XX...XX XX....X X.....X",
    "X.....X ...X... .....X. X...X.. X...... X.X.X.X XX....X X.....X",
    "X.....X ...X... .....X. X..X... X...... X..X..X X.X...X X.....X",
    "XXXXXXX ...X... .....X. XXX.... X...... X.....X X..X..X X.....X",
    "X.....X ...X... .....X. X..X... X...... X.....X X...X.X X.....X",
    "X.....X ...X... X....X. X...X.. X...... X.....X X....XX X.....X",
    "X.....X ...X... X....X. X....X. X...... X.....X X....XX X.....X",
    "X.....X .XXXXX. .XXXX.. X.....X XXXXXXX X.....X X.....X .XXXXX.",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // 'P'      'Q'      'R'      'S'      'T'      'U'      'V'      'W'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "XXXXXX. .XXXXX. XXXXXX. .XXXXX. XXXXXXX X.....X X.....X X.....X",
    "X.....X X.....X X.....X X.....X ...X... X.....X X.....X X.....X",
    "X.....X X.....X X.....X X...... ...X... X.....X X.....X X.....X",
    "X.....X X.....X X.....X X...... ...X... X.....X X.....X X.....X",
    "XXXXXX. X.....X XXXXXX. .XXXXX. ...X... X.....X .X...X. X..X..X",
    "X...... X.....X X...X.. ......X ...X... X.....X .X...X. X..X..X",
    "X...... X...X.X X....X. ......X ...X... X.....X ..X.X.. X.X.X.X",
    "X...... X....X. X.....X X.....X ...X... X.....X ..X.X.. XX...XX",
    "X...... .XXXX.X X.....X .XXXXX. ...X... .XXXXX. ...X... X.....X",
    "....... ....... ....... ....... ....... ....... ....... .......",
    // 'X'      'Y'      'Z'      '['      '\'      ']'      '^'      '_'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "X.....X X.....X XXXXXXX ..XXX.. X...... ..XXX.. ...X... .......",
    "X.....X X.....X ......X ..X.... .X..... ....X.. ..X.X.. .......",
    ".X...X. .X...X. .....X. ..X.... .X..... ....X.. .X...X. .......",
    "..X.X.. ..X.X.. ....X.. ..X.... ..X.... ....X.. ....... .......",
    "...X... ...X... ...X... ..X.... ...X... ....X.. ....... .......",
    "..X.X.. ...X... ..X.... ..X.... ....X.. ....X.. ....... .......",
    ".X...X. ...X... .X..... ..X.... .....X. ....X.. ....... .......",
    "X.....X ...X... X...... ..X.... .....X. ....X.. ....... .......",
    "X.....X ...X... XXXXXXX ..XXX.. ......X ..XXX.. ....... .......",
    "....... ....... ....... ....... ....... ....... ....... XXXXXXX",
    // '`'      'a'      'b'      'c'      'd'      'e'      'f'      'g'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "..X.... ....... X...... ....... .....X. ....... ...XXX. .......",
    "...X... ....... X...... ....... .....X. ....... ..X.... .......",
    "....... ....... X...... ....... .....X. ....... ..X.... .......",
    "....... .XXXX.. XXXXX.. .XXXX.. .XXXXX. .XXXX.. XXXXX.. .XXXXX.",
    "....... .....X. X....X. X....X. X....X. X....X. ..X.... X....X.",
    "....... .XXXXX. X....X. X...... X....X. XXXXXX. ..X.... X....X.",
    "....... X....X. X....X. X...... X....X. X...... ..X.... X....X.",
    "....... X...XX. X....X. X....X. X....X. X....X. ..X.... .XXXXX.",
    "....... .XXX.X. XXXXX.. .XXXX.. .XXXXX. .XXXX.. ..X.... .....X.",
    "....... ....... ....... ....... ....... ....... ....... .XXXX..",
    // 'h'      'i'      'j'      'k'      'l'      'm'      'n'      'o'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "X...... ....... ....... X...... .XX.... ....... ....... .......",
    "X...... ..X.... ....X.. X...... ..X.... ....... ....... .......",
    "X...... ....... ....... X...... ..X.... ....... ....... .......",
    "XXXXX.. .XX.... ...XX.. X...X.. ..X.... XXX.XX. X.XXX.. .XXXX..",
    "X....X. ..X.... ....X.. X..X... ..X.... X..X..X XX...X. X....X.",
    "X....X. ..X.... ....X.. XXX.... ..X.... X..X..X X....X. X....X.",
    "X....X. ..X.... ....X.. X..X... ..X.... X..X..X X....X. X....X.",
    "X....X. ..X.... ....X.. X...X.. ..X.... X..X..X X....X. X....X.",
    "X....X. .XXX... ....X.. X....X. .XXX... X..X..X X....X. .XXXX..",
    "....... ....... .XXX... ....... ....... ....... ....... .......",
    // 'p'      'q'      'r'      's'      't'      'u'      'v'      'w'
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....... ..X.... ....... ....... .......",
    "....... ....... ....... ....... ..X.... ....... ....... .......",
    "XXXXX.. .XXXXX. X.XXX.. .XXXX.. XXXXX.. X....X. X....X. X.....X",
    "X....X. X....X. XX...X. X....X. ..X.... X....X. X....X. X.....X",
    "X....X. X....X. X...... .XX.... ..X.... X....X. X....X. X..X..X",
    "X....X. X....X. X...... ...XX.. ..X.... X....X. .X..X.. X..X..X",
    "XXXXX.. .XXXXX. X...... X....X. ..X..X. X...XX. .X..X.. X.X.X.X",
    "X...... .....X. X...... .XXXX.. ...XX.. .XXX.X. ..XX... .X...X.",
    "X...... .....X. ....... ....... ....... ....... ....... .......",
    // 'x'      'y'      'z'      '{'      '|'      '}'      '~'
    "....... ....... ....... ....... ....... ....... .......",
    "....... ....... ....... ....XX. ...X... .XX.... .......",
    "....... ....... ....... ...X... ...X... ...X... .......",
    "....... ....... ....... ...X... ...X... ...X... .......",
    "X....X. X....X. XXXXXX. ...X... ...X... ...X... .XX..X.",
    ".X..X.. X....X. ....X.. .XX.... ...X... ....XX. X..XX..",
    "..XX... X....X. ...X... ...X... ...X... ...X... .......",
    "..XX... X...XX. ..X.... ...X... ...X... ...X... .......",
    ".X..X.. .XXX.X. .X..... ...X... ...X... ...X... .......",
    "X....X. .....X. XXXXXX. ....XX. ...X... .XX.... .......",
    "....... .XXXX.. ....... ....... ....... ....... .......",
};

const char* const kHexFontText[] = {
    // '0'      '1'      '2'      '3'      '4'      '5'      '6'      '7'
    "..XXX.. ...X... ..XXX.. .XXXX.. .X..X.. .XXXXX. ..XXX.. .XXXXX.",
    ".X...X. ..XX... .X...X. .....X. .X..X.. .X..... .X..... .....X.",
    ".X...X. ...X... ...XX.. ..XXX.. .XXXXX. .XXXX.. .XXXX.. ....X..",
    ".X...X. ...X... ..X.... .....X. ....X.. .....X. .X...X. ...X...",
    "..XXX.. ..XXX.. .XXXXX. .XXXX.. ....X.. .XXXX.. ..XXX.. ...X...",
    // '8'      '9'      'A'      'B'      'C'      'D'      'E'      'F'
    "..XXX.. ..XXX.. ..XXX.. .XXXX.. ..XXXX. .XXXX.. .XXXXX. .XXXXX.",
    ".X...X. .X...X. .X...X. .X...X. .X..... .X...X. .X..... .X.....",
    "..XXX.. ..XXXX. .X...X. .XXXX.. .X..... .X...X. .XXXX.. .XXXX..",
    ".X...X. .....X. .XXXXX. .X...X. .X..... .X...X. .X..... .X.....",
    "..XXX.. ..XXX.. .X...X. .XXXX.. ..XXXX. .XXXX.. .XXXXX. .X.....",
};

constexpr int kGlyphsPerBlock = 8;
constexpr int kMaskBytes = kGlyphWidth * kGlyphHeight;
constexpr int kHexMaskBytes = kGlyphWidth * kHexGlyphHeight;

struct Fonts {
    bool prepared = false;
    uint8_t glyphs[kGlyphCount][kMaskBytes];
    uint8_t hex[16][kHexMaskBytes];
};

// Constant once converted: the module's only process-wide table besides the
// export shim's state.
Fonts g_fonts;

void convert(const char* const* text, int glyphs, int height, uint8_t* masks) {
    for (int glyph = 0; glyph < glyphs; ++glyph) {
        const int block = glyph / kGlyphsPerBlock, column = glyph % kGlyphsPerBlock;
        for (int row = 0; row < height; ++row) {
            const char* line = text[block * height + row] + column * (kGlyphWidth + 1);
            for (int x = 0; x < kGlyphWidth; ++x) {
                masks[(glyph * height + row) * kGlyphWidth + x] = line[x] == 'X' ? 255 : 0;
            }
        }
    }
}

static_assert(sizeof kGlyphFontText / sizeof kGlyphFontText[0] ==
              (kGlyphCount + kGlyphsPerBlock - 1) / kGlyphsPerBlock * kGlyphHeight);
static_assert(sizeof kHexFontText / sizeof kHexFontText[0] == 16 / kGlyphsPerBlock * kHexGlyphHeight);

}  // namespace

void prepare_fonts() {
    if (g_fonts.prepared) return;
    convert(kGlyphFontText, kGlyphCount, kGlyphHeight, &g_fonts.glyphs[0][0]);
    convert(kHexFontText, 16, kHexGlyphHeight, &g_fonts.hex[0][0]);
    g_fonts.prepared = true;
}

const uint8_t* glyph_mask(int character) {
    if (character < 32 || character > 126) return nullptr;
    prepare_fonts();
    return g_fonts.glyphs[character - 32];
}

const uint8_t* hex_glyph_mask(int digit) {
    prepare_fonts();
    return g_fonts.hex[digit & 15];
}

}  // namespace kx
