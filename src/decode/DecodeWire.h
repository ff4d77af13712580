#pragma once
// The wire between the program and its decode workers: values (a tag byte and the value's
// bytes, every length checked on reading) in frames on a local socket (a header of kind,
// descriptor count and length, carrying the descriptors, then the payload). A frame from a
// worker is untrusted: a malformed one is refused, never read past its end.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/value.h"

namespace gw::wire {

inline constexpr int kWorkerSocket = 3;  // the worker's end of its socket
inline constexpr uint32_t kRequestFrame = 0x47575251, kAnswerFrame = 0x47574157, kProgressFrame = 0x47575250;
inline constexpr size_t kMaxFramePayload = size_t(256) << 20;
inline constexpr size_t kMaxFrameFds = 2;

// A value as its bytes on the wire, and back: false when the bytes are not one whole value.
std::vector<uint8_t> encode(const Value& v);
bool decode(const std::vector<uint8_t>& bytes, Value& v);

// An error as a value, and back.
Value errorValue(const GWError& e);
GWError errorOf(const Value& v);

// The photo a request is about, in the user's words: its file's name.
std::string photoName(const std::filesystem::path& path);

// ---- Frames: a header (kind, descriptor count, payload length) carrying the descriptors,
// then the payload.

struct FrameHeader {
    uint32_t kind;
    uint32_t fds;
    uint64_t length;
};

// Sends a frame of kind with the payload and the descriptors; false when the socket fails.
bool sendFrame(int socket, uint32_t kind, const std::vector<uint8_t>& payload, const std::vector<int>& fds);

struct Frame {
    uint32_t kind = 0;
    std::vector<uint8_t> payload;
    std::vector<int> fds;  // owned
    void closeFds() {
        for (int fd : fds) close(fd);
        fds.clear();
    }
};

// Reads one frame; ready(fd) is asked before each read and may refuse (a limit passed). False
// on the socket's end, a malformed frame or a refusal.
template <class Ready>
inline bool readFrame(int socket, Frame& frame, Ready ready) {
    FrameHeader header{};
    size_t got = 0;
    while (got < sizeof header) {
        if (!ready()) return false;
        iovec iov{reinterpret_cast<uint8_t*>(&header) + got, sizeof header - got};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t r = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    frame.fds.push_back(fd);
                }
        if (msg.msg_flags & MSG_CTRUNC) return false;
        got += size_t(r);
    }
    if (header.fds != frame.fds.size() || header.length > kMaxFramePayload) return false;
    frame.kind = header.kind;
    frame.payload.resize(size_t(header.length));
    for (size_t at = 0; at < frame.payload.size();) {
        if (!ready()) return false;
        const ssize_t r = recv(socket, frame.payload.data() + at, frame.payload.size() - at, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        at += size_t(r);
    }
    return true;
}

}  // namespace gw::wire
