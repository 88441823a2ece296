#include "support/png_file.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kx::test {

namespace {

struct Source {
    const std::vector<uint8_t>* file;
    size_t at;
};

void read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->at + n > source->file->size()) png_error(png, "read past the end of the file");
    std::memcpy(out, source->file->data() + source->at, n);
    source->at += n;
}

void fail(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void warn(png_structp png, png_const_charp message) {
    // libpng only warns about some faults it survives; the tests want them all.
    fail(png, message);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

DecodedPng decode_png(const std::vector<uint8_t>& file) {
    DecodedPng out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out.error, fail, warn);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        out.error = "libpng could not start";
        png_destroy_read_struct(&png, &info, nullptr);
        return out;
    }
    Source source{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        out.ok = false;
        return out;
    }
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_set_read_fn(png, &source, read_bytes);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour_type = png_get_color_type(png, info);
    if (out.bit_depth != 8 || out.colour_type != PNG_COLOR_TYPE_RGB) png_error(png, "not 8-bit RGB");
    out.rgb.assign(size_t(out.width) * out.height * 3, 0);
    rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgb.data() + size_t(y) * out.width * 3;
    png_read_image(png, rows.data());
    png_read_end(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) out.texts.emplace_back(texts[i].key, std::string(texts[i].text, texts[i].text_length));
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = true;
    return out;
}

std::vector<PngChunk> png_chunks(const std::vector<uint8_t>& file) {
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<PngChunk> chunks;
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        PngChunk chunk;
        chunk.offset = at;
        chunk.length = be32(file.data() + at);
        if (at + 12 + uint64_t(chunk.length) > file.size()) break;
        chunk.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        const uLong crc = crc32(0, file.data() + at + 4, uInt(4 + chunk.length));
        chunk.crc_ok = crc == be32(file.data() + at + 8 + chunk.length);
        chunks.push_back(chunk);
        at += 12 + chunk.length;
    }
    return chunks;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kx::test
