/* Marabel's audio library: the BASS 2.4 subset that the soundboard calls (plain C, __stdcall on Windows). */
#ifndef MARABEL_BASS_H
#define MARABEL_BASS_H

#include <stdint.h>

#ifdef _WIN32
/* Same definitions as <windows.h>, so this header may come before or after it. */
typedef unsigned long DWORD;
typedef int BOOL;
typedef struct HWND__* HWND;
#define BASSDEF(type) type __stdcall
#else
typedef uint32_t DWORD;
typedef int BOOL;
typedef void* HWND;
#define BASSDEF(type) type
#endif
typedef uint64_t QWORD;
typedef DWORD HSTREAM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Error codes (BASS_ErrorGetCode): the code of the last call made on the calling thread. */
#define BASS_OK 0
#define BASS_ERROR_MEM 1       /* out of memory */
#define BASS_ERROR_FILEOPEN 2  /* the file could not be opened / does not exist */
#define BASS_ERROR_DRIVER 3    /* the output device could not be opened */
#define BASS_ERROR_HANDLE 5    /* handle 0, unknown or already freed */
#define BASS_ERROR_FORMAT 6    /* sample format the decoder does not support */
#define BASS_ERROR_POSITION 7  /* position beyond the end of the stream */
#define BASS_ERROR_INIT 8      /* BASS_Init has not been called successfully */
#define BASS_ERROR_START 9     /* the output device was lost; the channel cannot play */
#define BASS_ERROR_ALREADY 14  /* already initialised / already paused */
#define BASS_ERROR_NOTAUDIO 17 /* the data holds no audio */
#define BASS_ERROR_ILLTYPE 19  /* unknown attribute, tag or data type */
#define BASS_ERROR_ILLPARAM 20 /* invalid parameter */
#define BASS_ERROR_DEVICE 23   /* no device with that number */
#define BASS_ERROR_NOPLAY 24   /* the channel is not playing */
#define BASS_ERROR_NOTAVAIL 37 /* the requested data is not available */
#define BASS_ERROR_FILEFORM                                                                                 \
  41                          /* not audio of a known format (other formats, pictures, programs, noise), or \
                                 malformed or truncated (header incomplete, no complete frame) */
#define BASS_ERROR_EMPTY 31   /* the file holds no audio data (empty) */
#define BASS_ERROR_NONET 32   /* the URL could not be downloaded */
#define BASS_ERROR_TIMEOUT 40 /* the file or the server did not answer in time */
#define BASS_ERROR_UNKNOWN -1

/* BASS_DEVICEINFO.flags */
#define BASS_DEVICE_ENABLED 1
#define BASS_DEVICE_DEFAULT 2
#define BASS_DEVICE_INIT 4

/* Device numbers: -1 = the system default output; 0 = the null device "No sound" (mixes in real time
   into memory, always present); 1..N = the active output endpoints sorted by friendly name, then by
   endpoint id, so the same set of devices gets the same numbers on every start. */
typedef struct {
  const char* name;   /* ANSI (system code page); stays valid until the process ends */
  const char* driver; /* endpoint id (ASCII), "null" for device 0 */
  DWORD flags;        /* BASS_DEVICE_* */
} BASS_DEVICEINFO;

/* Position modes, tag types, data flags, attributes, channel states. */
#define BASS_POS_BYTE 0
#define BASS_TAG_ID3 0               /* the 128-byte ID3v1 block "TAG..." (followed by a NUL) */
#define BASS_DATA_FFT256 0x80000000u /* 128 floats: Hann-windowed magnitude FFT, full-scale sine ~ 1.0 */
#define BASS_ATTRIB_VOL 2            /* 0.0 .. 1.0, applies at once (ramped over one mix period) */
#define MARABEL_ATTRIB_GAIN                                                           \
  0x10000 /* Marabel's own: a linear gain on top of the volume, 0 .. MARABEL_GAIN_MAX \
             (default 1), from the next mix period */
#define MARABEL_GAIN_MAX 100.0f
#define BASS_ACTIVE_STOPPED 0
#define BASS_ACTIVE_PLAYING 1
#define BASS_ACTIVE_STALLED 2
#define BASS_ACTIVE_PAUSED 3

#ifdef __cplusplus
extern "C" {
#endif

/* Global state; every function is thread-safe. BASS_Init fails with BASS_ERROR_ALREADY when called twice. */
BASSDEF(BOOL) BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* clsid);
/* Stops and frees every stream, closes the device. */
BASSDEF(BOOL) BASS_Free(void);
/* Works without BASS_Init; fails with BASS_ERROR_DEVICE for a number that has no device. */
BASSDEF(BOOL) BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
BASSDEF(int) BASS_ErrorGetCode(void);
/* Master volume of this library's output (0..1); BASS_GetVolume returns -1 on error. */
BASSDEF(BOOL) BASS_SetVolume(float volume);
BASSDEF(float) BASS_GetVolume(void);

/* Streams decode MP3 (gapless), WAV (PCM 8/16/24/32, float 32/64, also as WAVE_FORMAT_EXTENSIBLE), AAC
   (LC and HE-AAC) in MP4/M4A or ADTS, FLAC, and Vorbis or Opus in Ogg, chosen by content; more than 2
   channels are mixed down to stereo. Other WAV encodings and other audio in MP4 or Ogg fail with
   BASS_ERROR_FORMAT, anything else with BASS_ERROR_FILEFORM. File streams are opened, read and decoded
   ahead on a thread of the library into a bounded buffer: a file that does not answer within half a second
   fails with BASS_ERROR_TIMEOUT, one that stalls while playing leaves its stream silent meanwhile (the
   others and BASS_StreamFree never wait for it), and one rewritten while it plays (its size or last-write
   time changed) ends its stream with the 5 ms fade of a cut after what was read before.
   mem FALSE: file is an ANSI path, the stream reads [offset, offset+length) (length 0:
   to the end). mem TRUE: file points to length bytes, copied before the call returns.
   Byte positions and lengths (BASS_POS_BYTE) count the decoded stream as 16-bit interleaved PCM at the
   stream's own rate and channel count (1 or 2): bytes = frames * channels * 2. */
BASSDEF(HSTREAM) BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
/* Downloads the whole body (WinINet) and decodes it from memory; offset skips that many bytes. The
   download is bounded: 15 s to connect, 30 s for each wait on the server, 60 s in all
   (BASS_ERROR_TIMEOUT) and 64 MB (BASS_ERROR_MEM). */
BASSDEF(HSTREAM) BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, void* downloadproc, void* user);
BASSDEF(BOOL) BASS_StreamFree(HSTREAM handle);

/* FALSE with BASS_ERROR_START while the device is gone (also when it went away while nothing played)
   and cannot be opened again; the first play after it is back opens it again. */
BASSDEF(BOOL) BASS_ChannelPlay(DWORD handle, BOOL restart);
BASSDEF(BOOL) BASS_ChannelPause(DWORD handle);
BASSDEF(BOOL) BASS_ChannelStop(DWORD handle);
BASSDEF(DWORD) BASS_ChannelIsActive(DWORD handle);
BASSDEF(QWORD) BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BASSDEF(BOOL) BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
BASSDEF(QWORD) BASS_ChannelGetLength(DWORD handle, DWORD mode);
/* Pointer valid until the stream is freed. */
BASSDEF(const char*) BASS_ChannelGetTags(DWORD handle, DWORD tags);
/* Only BASS_DATA_FFT256 is supported: writes 128 floats, returns 512; (DWORD)-1 on error. */
BASSDEF(DWORD) BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
BASSDEF(BOOL) BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BASSDEF(BOOL) BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
BASSDEF(double) BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
BASSDEF(QWORD) BASS_ChannelSeconds2Bytes(DWORD handle, double secs);
/* Marabel's own additions beside the interface above: a monitor output and a microphone mixed into the
   output. Both choices are kept across BASS_Free/BASS_Init and may be made before BASS_Init; they act while
   an output is initialised. A chosen monitor or
   microphone that cannot be opened, or goes away, is opened again when it returns (the monitor at the next
   play, the microphone within a second); meanwhile the main output plays on unaffected. */
/* Output device `device` (numbered as for BASS_GetDeviceInfo; 0 = off) also plays every stream, in step with
   the main output and at the same volumes; the microphone never reaches it. The endpoint of the main output
   itself plays nothing extra. FALSE with BASS_ERROR_DEVICE for a number that has no device. */
BASSDEF(BOOL) MARABEL_SetMonitor(DWORD device);
/* The chosen monitor device, 0 = off. */
BASSDEF(DWORD) MARABEL_GetMonitor(void);
/* Capture endpoints 1..N, sorted like the outputs and listed once per process, by the first BASS_Init or
   the first call of this or MARABEL_SetMic (under Wine listing them while an output plays disturbs that
   output); BASS_ERROR_DEVICE beyond them. One that went away keeps its number and entry. */
BASSDEF(BOOL) MARABEL_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO* info);
/* Capture device `device` (0 = off) is mixed continuously at unity gain into the main output, under the
   streams, with the drift between the two clocks absorbed. FALSE with BASS_ERROR_DEVICE for a number that
   has no capture device. */
BASSDEF(BOOL) MARABEL_SetMic(DWORD device);
/* The chosen capture device, 0 = off. */
BASSDEF(DWORD) MARABEL_GetMic(void);
/* Opens the file as BASS_StreamCreateFile(FALSE, file, 0, 0, 0) would, without BASS_Init and without making
   a stream: TRUE when it would play, else FALSE with the code that call would give (BASS_ERROR_FILEOPEN: it
   cannot be read; BASS_ERROR_FILEFORM: not audio of a format the library knows, or damaged;
   BASS_ERROR_FORMAT: audio of a known container in an encoding the library does not decode). Any thread. */
BASSDEF(BOOL) MARABEL_CheckFile(const char* file);
/* Decodes the whole file: its integrated loudness in LUFS (ITU-R BS.1770-4 with the EBU R128 gates; a mono
   file counts as played on both channels) and its sample peak in dBFS, each -HUGE_VALF for silence. FALSE
   with the codes of MARABEL_CheckFile. Any thread, without BASS_Init; memory independent of the length. */
BASSDEF(BOOL) MARABEL_MeasureFile(const char* file, float* loudness, float* peak);

#ifdef __cplusplus
}
#endif

/* Every export of bass.dll, X(name) for each, in this order. This list is the one place the exports are
   named: the module definition is generated from it at build time, and the tests and benchmarks that look
   the functions up by name build their tables from it. */
#define BASS_EXPORTS(X)          \
  X(BASS_Init)                   \
  X(BASS_Free)                   \
  X(BASS_GetDeviceInfo)          \
  X(BASS_ErrorGetCode)           \
  X(BASS_SetVolume)              \
  X(BASS_GetVolume)              \
  X(BASS_StreamCreateFile)       \
  X(BASS_StreamCreateURL)        \
  X(BASS_StreamFree)             \
  X(BASS_ChannelPlay)            \
  X(BASS_ChannelPause)           \
  X(BASS_ChannelStop)            \
  X(BASS_ChannelIsActive)        \
  X(BASS_ChannelGetPosition)     \
  X(BASS_ChannelSetPosition)     \
  X(BASS_ChannelGetLength)       \
  X(BASS_ChannelGetTags)         \
  X(BASS_ChannelGetData)         \
  X(BASS_ChannelSetAttribute)    \
  X(BASS_ChannelGetAttribute)    \
  X(BASS_ChannelBytes2Seconds)   \
  X(BASS_ChannelSeconds2Bytes)   \
  X(MARABEL_SetMonitor)          \
  X(MARABEL_GetMonitor)          \
  X(MARABEL_RecordGetDeviceInfo) \
  X(MARABEL_SetMic)              \
  X(MARABEL_GetMic)              \
  X(MARABEL_CheckFile)           \
  X(MARABEL_MeasureFile)

#endif
