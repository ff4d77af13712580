/*
 * Turns a Value tree into tagged bytes and back, and sends such bytes over a socket as a frame: a
 * header, then the payload, with file descriptors attached to the header. Encoding appends
 * recursively to one growing vector; decoding moves one cursor through the input and keeps the
 * first failure until the end, where decode reports it. The two sides mirror each other field by
 * field, so a change to a tag, a width or an order must be made in both.
 */
#include "decode/DecodeWire.h"

namespace gw::wire {

namespace {

// ---- Values on the socket: a tag byte and the value's bytes, every length checked on reading.

enum Tag : uint8_t { kNull, kFalse, kTrue, kInt, kUInt, kDouble, kString, kData, kDate, kArray, kDictionary };

void put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}
template <class T>
void putNumber(std::vector<uint8_t>& out, T v) {
    // Copied in the machine's own byte order and at the exact width of T, so the reader must ask
    // for the same type.
    put(out, &v, sizeof v);
}
void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
    putNumber<uint64_t>(out, n);
    put(out, p, n);
}

// The tag goes first, then the content. The string "abc" takes 12 bytes: the tag, eight for the
// length 3, and three characters. Int and UInt have separate tags so that the type survives the
// trip.
void writeValue(std::vector<uint8_t>& out, const Value& v) {
    switch (v.type()) {
    case Value::Type::Bool: out.push_back(v.toBool() ? kTrue : kFalse); return;
    case Value::Type::Int: out.push_back(kInt), putNumber<int64_t>(out, v.toInt()); return;
    case Value::Type::UInt: out.push_back(kUInt), putNumber<uint64_t>(out, v.toUInt()); return;
    case Value::Type::Double: out.push_back(kDouble), putNumber<double>(out, v.toDouble()); return;
    case Value::Type::String: {
        const std::string s = v.toString();
        out.push_back(kString), putBytes(out, s.data(), s.size());
        return;
    }
    case Value::Type::Data: out.push_back(kData), putBytes(out, v.data()->data(), v.data()->size()); return;
    case Value::Type::Date: out.push_back(kDate), putNumber<double>(out, v.date()->secondsSinceReferenceDate); return;
    case Value::Type::Array:
        out.push_back(kArray), putNumber<uint64_t>(out, v.size());
        for (const Value& e : *v.array()) writeValue(out, e);
        return;
    case Value::Type::Dictionary:
        out.push_back(kDictionary), putNumber<uint64_t>(out, v.size());
        for (const auto& [key, e] : *v.dictionary()) {
            putBytes(out, key.data(), key.size());
            writeValue(out, e);
        }
        return;
    default: out.push_back(kNull); return;  // null, and objects, which no process but this can hold
    }
}

// A failure is sticky: after it take copies nothing and number gives zero, so callers may read on
// and test failed once.
struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    bool failed = false;

    bool take(void* p, size_t n) {
        if (failed || size_t(end - at) < n) return !(failed = true);
        std::memcpy(p, at, n);
        at += n;
        return true;
    }
    template <class T>
    T number() {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    std::string bytes() {
        const uint64_t n = number<uint64_t>();
        // The length is compared with the bytes left before anything is allocated, so a huge one
        // fails here.
        if (failed || n > uint64_t(end - at)) {
            failed = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(at), size_t(n));
        at += n;
        return s;
    }
    Value value(int depth = 0) {
        // Bounds the recursion on nested input: the outermost value has depth 0, and one at depth
        // 257 fails.
        if (depth > 256) failed = true;
        const uint8_t tag = number<uint8_t>();
        if (failed) return {};
        switch (tag) {
        case kNull: return {};
        case kFalse: return false;
        case kTrue: return true;
        case kInt: return Value(number<int64_t>());
        case kUInt: return Value(number<uint64_t>());
        case kDouble: return number<double>();
        case kString: return bytes();
        case kData: {
            const std::string s = bytes();
            return ValueData(s.begin(), s.end());
        }
        case kDate: return ValueDate{number<double>()};
        case kArray: {
            // The count is not used to reserve memory: a count of a billion with three bytes left
            // ends as soon as the input runs out.
            const uint64_t n = number<uint64_t>();
            ValueArray a;
            for (uint64_t i = 0; i < n && !failed; ++i) a.push_back(value(depth + 1));  // each takes a byte at least
            return a;
        }
        case kDictionary: {
            const uint64_t n = number<uint64_t>();
            ValueDictionary d;
            for (uint64_t i = 0; i < n && !failed; ++i) {
                // Read in its own statement because an assignment evaluates its right side first,
                // which would take the value's bytes before the key's.
                std::string key = bytes();
                d[std::move(key)] = value(depth + 1);
            }
            return d;
        }
        default: failed = true; return {};
        }
    }
};

}  // namespace

namespace {

// A stream socket may accept only part of the bytes, so this loops until all are gone.
// MSG_NOSIGNAL makes a closed peer a false result instead of a SIGPIPE.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w, n -= size_t(w);
    }
    return true;
}

}  // namespace

bool sendFrame(int socket, uint32_t kind, const std::vector<uint8_t>& payload, const std::vector<int>& fds) {
    FrameHeader header{kind, uint32_t(fds.size()), payload.size()};
    iovec iov{&header, sizeof header};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)] = {};
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    // An interrupted call has sent nothing, so repeating it does not pass the descriptors twice.
    do sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0) return false;
    // The descriptors travel with the first bytes, so the rest of a partly sent header needs only
    // plain sends: after 10 bytes, it goes on from byte 10.
    return writeAll(socket, reinterpret_cast<const uint8_t*>(&header) + sent, sizeof header - size_t(sent)) &&
           writeAll(socket, payload.data(), payload.size());
}

std::vector<uint8_t> encode(const Value& v) {
    std::vector<uint8_t> out;
    writeValue(out, v);
    return out;
}

bool decode(const std::vector<uint8_t>& bytes, Value& v) {
    Reader r{bytes.data(), bytes.data() + bytes.size()};
    v = r.value();
    // Bytes left over after the value count as failure too, as does empty input. The output is
    // overwritten even when the result is false.
    return !r.failed && r.at == r.end;
}

// The three keys must stay the same as those errorOf reads on the other side.
Value errorValue(const GWError& e) {
    ValueDictionary d;
    d["domain"] = e.domain;
    d["code"] = Value(static_cast<long long>(e.code));
    d["description"] = e.description;
    return d;
}

GWError errorOf(const Value& v) { return {v["domain"].toString(), v["code"].toInt(), v["description"].toString()}; }

std::string photoName(const std::filesystem::path& path) {
    // Only the last path component is given, so "/a/b.jpg" becomes "b.jpg" and the folder stays
    // out of the text.
    return path.empty() ? std::string("the image") : path.filename().string();
}

}  // namespace gw::wire
