#pragma once
// The decode worker's side (glintwell-decode): its loop reads requests on its socket, answers
// each with what its handler decoded, and keeps the answer's pixels until the program has read
// them out of its memory; every request runs within the worker's limits (decode/DecodeLimits.h).
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace gw {

// The pixels of a worker's answer: what holds them, and the buffers the program reads out of
// the worker, in the order it takes them.
struct DecodeAnswerPixels {
    std::shared_ptr<const void> owner;
    std::vector<std::pair<const void*, size_t>> buffers;
};

// One request's answer, the descriptors the request carried given (owned by the loop), and
// the pixels the answer holds. It may throw: the loop answers with the reason.
using DecodeRequestHandler = Value (*)(const Value& request, const std::vector<int>& fds, DecodeAnswerPixels& pixels);

// The worker program's loop: requests on the socket given by --socket, until it closes.
int runDecodeWorker(int argc, char** argv, DecodeRequestHandler handler);

// An answer saying why a request gave nothing: the photo's name and why, as the photo's error.
Value decodeFailureAnswer(const Value& request, const std::string& why);

// In a decode worker, the pixel buffer being converted, as its final part grows from the top
// (ready of bytes): the program copies that part out while the rest decodes. A buffer whose
// pixels change after their conversion (turned upright) is named again with bytes 0: not
// final after all. Nothing where no worker asked for it.
void noteConvertedPixels(const void* pixels, size_t ready, size_t bytes);
// Whether all of the buffer at pixels, of bytes, was told final (the answer says so).
bool convertedPixelsToldWhole(const void* pixels, size_t bytes);

// In a decode worker, that the answer will hold a buffer of bytes: the program readies as
// much memory while the rest decodes. Nothing where no worker asked for it.
void noteExpectedBuffer(size_t bytes);

}  // namespace gw
