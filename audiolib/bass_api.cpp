// The exported BASS functions: global engine state, the stream table and the mixer (portable).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "audiolib/bass.h"
#include "core/backend.h"
#include "core/decoder.h"
#include "core/fft.h"
#include "core/stream.h"

namespace bass {
namespace {

thread_local int t_error = BASS_OK;

struct Engine {
    std::mutex device_mutex;  // serialises Init/Free; taken before `m`
    std::mutex m;             // everything below; the backend thread takes it to mix
    bool initialised = false;
    int device = 0;           // number passed to BASS_Init after resolving -1
    uint64_t generation = 0;  // bumped by every Init and Free
    const BackendOps* ops = nullptr;
    void* backend = nullptr;
    bool device_lost = false;
    uint32_t mix_rate = 0;
    float master = 1.0f;
    uint32_t next_handle = 0x10000;
    std::map<DWORD, std::unique_ptr<Stream>> streams;
    std::vector<float> mix;
};

Engine& E() {
    static Engine* engine = new Engine;  // never destroyed: no exit-time order problems with DLL threads
    return *engine;
}

template <typename T>
T Fail(int code, T result) {
    t_error = code;
    return result;
}
template <typename T>
T Ok(T result) {
    t_error = BASS_OK;
    return result;
}

// Interned strings keep the pointers BASS_GetDeviceInfo hands out valid for the life of the process.
const char* Intern(const std::string& s) {
    static std::mutex m;
    static std::set<std::string>* pool = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(m);
    return pool->insert(s).first->c_str();
}

bool RenderCallback(void* ctx, float* stereo, uint32_t frames) {
    Engine& e = *static_cast<Engine*>(ctx);
    std::fill(stereo, stereo + frames * 2, 0.0f);
    std::lock_guard<std::mutex> lock(e.m);
    bool active = false;
    for (auto& kv : e.streams) active |= kv.second->MixInto(stereo, frames, e.master);
    for (uint32_t i = 0; i < frames * 2; ++i) stereo[i] = std::max(-1.0f, std::min(1.0f, stereo[i]));
    return active;
}

void DeviceLostCallback(void* ctx) {
    Engine& e = *static_cast<Engine*>(ctx);
    std::lock_guard<std::mutex> lock(e.m);
    e.device_lost = true;
    for (auto& kv : e.streams)
        if (kv.second->state == StreamState::Playing) kv.second->state = StreamState::Stalled;
}

// Looks a handle up under e.m; sets the error when it is unknown.
Stream* Find(Engine& e, DWORD handle) {
    if (!e.initialised) return Fail(BASS_ERROR_INIT, nullptr);
    auto it = e.streams.find(handle);
    if (handle == 0 || it == e.streams.end()) return Fail(BASS_ERROR_HANDLE, nullptr);
    return it->second.get();
}

HSTREAM AddStream(std::unique_ptr<ByteSource> source) {
    Engine& e = E();
    uint64_t generation;
    uint32_t rate;
    {
        std::lock_guard<std::mutex> lock(e.m);
        if (!e.initialised) return Fail(BASS_ERROR_INIT, 0u);
        generation = e.generation;
        rate = e.mix_rate;
    }
    int error = BASS_OK;
    auto decoder = OpenDecoder(std::move(source), &error);
    if (!decoder) return Fail(error ? error : BASS_ERROR_UNKNOWN, 0u);
    auto stream = std::make_unique<Stream>(std::move(decoder), rate);
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised || e.generation != generation) return Fail(BASS_ERROR_INIT, 0u);  // freed meanwhile
    DWORD handle = e.next_handle++;
    if (e.next_handle == 0) e.next_handle = 0x10000;
    e.streams[handle] = std::move(stream);
    return Ok(handle);
}

uint32_t BytesPerFrame(const Stream& s) { return s.decoder().channels() * 2; }

}  // namespace
}  // namespace bass

using namespace bass;

// Every export catches everything: no exception leaves the library.
#define BASS_GUARD(fail_value) \
    catch (const std::bad_alloc&) { return Fail(BASS_ERROR_MEM, fail_value); } \
    catch (...) { return Fail(BASS_ERROR_UNKNOWN, fail_value); }

extern "C" {

BASSDEF(int) BASS_ErrorGetCode(void) { return t_error; }

BASSDEF(BOOL) BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info) {
    try {
        if (!info) return Fail(BASS_ERROR_ILLPARAM, FALSE);
        Engine& e = E();
        bool open0;
        int open_device;
        {
            std::lock_guard<std::mutex> lock(e.m);
            open0 = e.initialised;
            open_device = e.device;
        }
        if (device == 0) {
            info->name = Intern("No sound");
            info->driver = Intern("null");
            info->flags = BASS_DEVICE_ENABLED | (open0 && open_device == 0 ? BASS_DEVICE_INIT : 0);
            return Ok(TRUE);
        }
        auto outputs = platform::EnumerateOutputs();
        if (device > outputs.size()) return Fail(BASS_ERROR_DEVICE, FALSE);
        const OutputDevice& d = outputs[device - 1];
        info->name = Intern(d.name);
        info->driver = Intern(d.driver);
        info->flags = BASS_DEVICE_ENABLED | (d.is_default ? BASS_DEVICE_DEFAULT : 0) |
                      (open0 && open_device == static_cast<int>(device) ? BASS_DEVICE_INIT : 0);
        return Ok(TRUE);
    }
    BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid) {
    try {
        Engine& e = E();
        std::lock_guard<std::mutex> serial(e.device_mutex);
        {
            std::lock_guard<std::mutex> lock(e.m);
            if (e.initialised) return Fail(BASS_ERROR_ALREADY, FALSE);
        }
        const BackendOps* ops = nullptr;
        OutputDevice chosen;
        const OutputDevice* target = nullptr;
        int number = device;
        if (device == 0) {
            ops = NullBackend();
        } else {
            ops = platform::OutputBackend();
            if (!ops) return Fail(BASS_ERROR_DEVICE, FALSE);
            auto outputs = platform::EnumerateOutputs();
            if (device == -1) {
                number = -1;
                for (size_t i = 0; i < outputs.size(); ++i)
                    if (outputs[i].is_default) number = static_cast<int>(i + 1);
                if (outputs.empty()) return Fail(BASS_ERROR_DEVICE, FALSE);
            } else if (device < -1 || device > static_cast<int>(outputs.size())) {
                return Fail(BASS_ERROR_DEVICE, FALSE);
            } else {
                chosen = outputs[device - 1];
                target = &chosen;
            }
        }
        int error = BASS_OK;
        uint32_t rate = 0;
        void* backend = ops->open(target, freq, RenderTarget{&e, RenderCallback, DeviceLostCallback}, &rate, &error);
        if (!backend) return Fail(error ? error : BASS_ERROR_DRIVER, FALSE);
        std::lock_guard<std::mutex> lock(e.m);
        e.initialised = true;
        e.device = number;
        e.generation++;
        e.ops = ops;
        e.backend = backend;
        e.device_lost = false;
        e.mix_rate = rate;
        e.master = 1.0f;
        return Ok(TRUE);
    }
    BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_Free(void) {
    try {
        Engine& e = E();
        std::lock_guard<std::mutex> serial(e.device_mutex);
        std::map<DWORD, std::unique_ptr<Stream>> streams;
        const BackendOps* ops;
        void* backend;
        {
            std::lock_guard<std::mutex> lock(e.m);
            if (!e.initialised) return Fail(BASS_ERROR_INIT, FALSE);
            e.initialised = false;
            e.generation++;
            streams.swap(e.streams);
            ops = e.ops;
            backend = e.backend;
            e.ops = nullptr;
            e.backend = nullptr;
        }
        ops->close(backend);  // joins the backend thread outside e.m (it takes e.m to mix)
        streams.clear();
        return Ok(TRUE);
    }
    BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_SetVolume(float volume) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return Fail(BASS_ERROR_INIT, FALSE);
    if (!(volume >= 0.0f && volume <= 1.0f)) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    e.master = volume;
    return Ok(TRUE);
}

BASSDEF(float) BASS_GetVolume(void) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    if (!e.initialised) return Fail(BASS_ERROR_INIT, -1.0f);
    return Ok(e.master);
}

BASSDEF(HSTREAM) BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    try {
        if (!file) return Fail(BASS_ERROR_FILEOPEN, 0u);
        {
            Engine& e = E();
            std::lock_guard<std::mutex> lock(e.m);
            if (!e.initialised) return Fail(BASS_ERROR_INIT, 0u);
        }
        std::unique_ptr<ByteSource> source;
        if (mem) {
            if (length == 0) return Fail(BASS_ERROR_EMPTY, 0u);
            if (offset >= length) return Fail(BASS_ERROR_ILLPARAM, 0u);
            const uint8_t* p = static_cast<const uint8_t*>(file);
            source = std::make_unique<MemorySource>(std::vector<uint8_t>(p + offset, p + length));
        } else {
            int error = BASS_OK;
            source = platform::OpenFile(static_cast<const char*>(file), offset, length, &error);
            if (!source) return Fail(error, 0u);
        }
        return AddStream(std::move(source));
    }
    BASS_GUARD(0u)
}

BASSDEF(HSTREAM) BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, void* downloadproc, void* user) {
    try {
        if (!url || !*url) return Fail(BASS_ERROR_FILEOPEN, 0u);
        {
            Engine& e = E();
            std::lock_guard<std::mutex> lock(e.m);
            if (!e.initialised) return Fail(BASS_ERROR_INIT, 0u);
        }
        std::vector<uint8_t> body;
        int error = BASS_OK;
        if (!platform::Download(url, &body, &error)) return Fail(error, 0u);
        if (offset >= body.size()) return Fail(body.empty() ? BASS_ERROR_EMPTY : BASS_ERROR_ILLPARAM, 0u);
        body.erase(body.begin(), body.begin() + offset);
        return AddStream(std::make_unique<MemorySource>(std::move(body)));
    }
    BASS_GUARD(0u)
}

BASSDEF(BOOL) BASS_StreamFree(HSTREAM handle) {
    try {
        Engine& e = E();
        std::unique_ptr<Stream> doomed;
        std::lock_guard<std::mutex> lock(e.m);
        if (!Find(e, handle)) return FALSE;
        auto it = e.streams.find(handle);
        doomed = std::move(it->second);  // destroyed after the lock is released (declared first)
        e.streams.erase(it);
        return Ok(TRUE);
    }
    BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_ChannelPlay(DWORD handle, BOOL restart) {
    try {
        Engine& e = E();
        std::lock_guard<std::mutex> lock(e.m);
        Stream* s = Find(e, handle);
        if (!s) return FALSE;
        if (e.device_lost) return Fail(BASS_ERROR_START, FALSE);
        if ((restart || s->ended) && !s->Seek(0)) return Fail(BASS_ERROR_UNKNOWN, FALSE);
        s->state = StreamState::Playing;
        e.ops->wake(e.backend);
        return Ok(TRUE);
    }
    BASS_GUARD(FALSE)
}

BASSDEF(BOOL) BASS_ChannelPause(DWORD handle) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    if (s->state == StreamState::Paused) return Fail(BASS_ERROR_ALREADY, FALSE);
    if (s->state != StreamState::Playing) return Fail(BASS_ERROR_NOPLAY, FALSE);
    s->state = StreamState::Paused;
    return Ok(TRUE);
}

BASSDEF(BOOL) BASS_ChannelStop(DWORD handle) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    s->state = StreamState::Stopped;
    return Ok(TRUE);
}

BASSDEF(DWORD) BASS_ChannelIsActive(DWORD handle) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return BASS_ACTIVE_STOPPED;
    switch (s->state) {
    case StreamState::Playing: return Ok<DWORD>(BASS_ACTIVE_PLAYING);
    case StreamState::Stalled: return Ok<DWORD>(BASS_ACTIVE_STALLED);
    case StreamState::Paused: return Ok<DWORD>(BASS_ACTIVE_PAUSED);
    default: return Ok<DWORD>(BASS_ACTIVE_STOPPED);
    }
}

BASSDEF(QWORD) BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return static_cast<QWORD>(-1);
    if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    return Ok<QWORD>(s->PositionFrames() * BytesPerFrame(*s));
}

BASSDEF(BOOL) BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    try {
        Engine& e = E();
        std::lock_guard<std::mutex> lock(e.m);
        Stream* s = Find(e, handle);
        if (!s) return FALSE;
        if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, FALSE);
        uint64_t frame = pos / BytesPerFrame(*s);
        if (frame >= s->decoder().length_frames()) return Fail(BASS_ERROR_POSITION, FALSE);
        if (!s->Seek(frame)) return Fail(BASS_ERROR_POSITION, FALSE);
        return Ok(TRUE);
    }
    BASS_GUARD(FALSE)
}

BASSDEF(QWORD) BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return static_cast<QWORD>(-1);
    if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, static_cast<QWORD>(-1));
    return Ok<QWORD>(s->decoder().length_frames() * BytesPerFrame(*s));
}

BASSDEF(const char*) BASS_ChannelGetTags(DWORD handle, DWORD tags) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return nullptr;
    if (tags != BASS_TAG_ID3) return Fail<const char*>(BASS_ERROR_ILLTYPE, nullptr);
    const char* tag = s->decoder().id3v1();
    if (!tag) return Fail<const char*>(BASS_ERROR_NOTAVAIL, nullptr);
    return Ok(tag);
}

BASSDEF(DWORD) BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
    try {
        Engine& e = E();
        float mono[256], mags[128];
        {
            std::lock_guard<std::mutex> lock(e.m);
            Stream* s = Find(e, handle);
            if (!s) return static_cast<DWORD>(-1);
            if (length != BASS_DATA_FFT256) return Fail(BASS_ERROR_ILLTYPE, static_cast<DWORD>(-1));
            if (!buffer) return Fail(BASS_ERROR_ILLPARAM, static_cast<DWORD>(-1));
            s->Last256(mono);
        }
        MagnitudeSpectrum(mono, 256, mags);
        std::memcpy(buffer, mags, sizeof mags);
        return Ok<DWORD>(sizeof mags);
    }
    BASS_GUARD(static_cast<DWORD>(-1))
}

BASSDEF(BOOL) BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE, FALSE);
    if (value != value) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    s->SetVolume(std::max(0.0f, std::min(1.0f, value)));
    return Ok(TRUE);
}

BASSDEF(BOOL) BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return FALSE;
    if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE, FALSE);
    if (!value) return Fail(BASS_ERROR_ILLPARAM, FALSE);
    *value = s->volume;
    return Ok(TRUE);
}

BASSDEF(double) BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return -1.0;
    if (pos == static_cast<QWORD>(-1)) return Fail(BASS_ERROR_ILLPARAM, -1.0);
    return Ok(static_cast<double>(pos / BytesPerFrame(*s)) / s->decoder().rate());
}

BASSDEF(QWORD) BASS_ChannelSeconds2Bytes(DWORD handle, double secs) {
    Engine& e = E();
    std::lock_guard<std::mutex> lock(e.m);
    Stream* s = Find(e, handle);
    if (!s) return static_cast<QWORD>(-1);
    if (!(secs >= 0.0) || secs > 1e9) return Fail(BASS_ERROR_ILLPARAM, static_cast<QWORD>(-1));
    return Ok<QWORD>(static_cast<QWORD>(std::floor(secs * s->decoder().rate())) * BytesPerFrame(*s));
}

}  // extern "C"
