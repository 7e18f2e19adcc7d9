// JPEG through libjpeg(-turbo). The library reports a fatal error by calling back, and the
// callback may not return; it jumps back to the one frame below, which holds no C++ object
// that a jump could skip.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "platform/images/Images.h"

namespace zem::images {

namespace {

struct Job {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const uint8_t* rgb;
    JDIMENSION width, height;
    int quality;
    unsigned char* out;
    unsigned long size;
};

void onError(j_common_ptr cinfo) {
    Job* job = reinterpret_cast<Job*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, job->message);
    std::longjmp(job->jump, 1);
}

void onMessage(j_common_ptr) {}

bool compress(Job* job) {
    job->cinfo.err = jpeg_std_error(&job->err);
    job->err.error_exit = onError;
    job->err.output_message = onMessage;
    if (setjmp(job->jump)) {
        jpeg_destroy_compress(&job->cinfo);
        return false;
    }
    jpeg_create_compress(&job->cinfo);
    job->cinfo.client_data = job;
    jpeg_mem_dest(&job->cinfo, &job->out, &job->size);
    job->cinfo.image_width = job->width;
    job->cinfo.image_height = job->height;
    job->cinfo.input_components = 3;
    job->cinfo.in_color_space = JCS_RGB;
    // The defaults are a baseline, sequential, colour (YCbCr) picture.
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, job->quality, TRUE);
    jpeg_start_compress(&job->cinfo, TRUE);
    while (job->cinfo.next_scanline < job->height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            job->rgb + static_cast<size_t>(job->cinfo.next_scanline) * job->width * 3);
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    jpeg_destroy_compress(&job->cinfo);
    return true;
}

} // namespace

std::string encodeJpeg(const Image& image, int quality) {
    checkDimensions(image.width, image.height);
    if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
        throw ImageError("JPEG: rozmiar danych nie zgadza się z wymiarami obrazu");
    Job job{};
    struct Released {
        unsigned char*& buffer;
        ~Released() { std::free(buffer); }
    } released{job.out};
    job.rgb = image.rgb.data();
    job.width = image.width;
    job.height = image.height;
    job.quality = quality;
    if (!compress(&job)) throw ImageError(std::string("JPEG: ") + job.message);
    return std::string(reinterpret_cast<const char*>(job.out), job.size);
}

} // namespace zem::images
