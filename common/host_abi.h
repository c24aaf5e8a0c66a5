// Records and procedure types shared between the editor host and a filter
// plug-in. In the 32-bit Windows build every record matches the host's layout
// byte for byte (asserted below); the native 64-bit build keeps the same field
// order with natural pointer size and only ever talks to our own host.
//
// Every procedure the host calls and every host service uses the C calling
// convention (BD_CDECL).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define BD_CDECL __cdecl
#else
#define BD_CDECL
#endif

#if defined(_WIN32)
#define BD_EXPORT __declspec(dllexport)
#else
#define BD_EXPORT __attribute__((visibility("default")))
#endif

namespace bd {

// One pixel of the host's YC image. Nominal ranges: y 0..4096, cb/cr -2048..2048.
struct YcPixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};

struct FilterTable;
using FilterHandle = FilterTable;  // the host's filled-in copy of the table
struct ProcInfo;

using FilterProc = int32_t(BD_CDECL*)(FilterHandle* fp, ProcInfo* fpip);
using FilterExitProc = int32_t(BD_CDECL*)(FilterHandle* fp);

// Runs once on every host thread; thread_index is 0 .. thread_count - 1.
using MultiThreadWorker = void(BD_CDECL*)(int32_t thread_index, int32_t thread_count, void* param1,
                                          void* param2);

// 64-byte per-frame status record; only bit 0 of frame_flags ("marked") is used.
struct FrameStatus {
    int32_t reserved0[6];
    int32_t frame_flags;  // byte 24
    int32_t reserved1[9];
};
inline constexpr int32_t kFrameFlagMarked = 1;

// Frame numbers are int32. The trailing null arguments of the input services
// are part of the host's calling sequence and are always passed as null.
using QueryFrameStatusFn = int32_t(BD_CDECL*)(void* edit_handle, int32_t n, FrameStatus* status);
using IsFrameSavedFn = int32_t(BD_CDECL*)(void* edit_handle, int32_t n);
using GetFilterInputFn = YcPixel*(BD_CDECL*)(FilterHandle* fp, void* edit_handle, int32_t n,
                                             void* reserved);
using SetFilterCacheSizeFn = int32_t(BD_CDECL*)(FilterHandle* fp, int32_t w, int32_t h, int32_t d,
                                                int32_t flags);
using GetCachedFilterInputFn = YcPixel*(BD_CDECL*)(FilterHandle* fp, void* edit_handle, int32_t n,
                                                   int32_t* w, int32_t* h);
using RunMultiThreadFn = int32_t(BD_CDECL*)(MultiThreadWorker worker, void* param1, void* param2);

// The host's service table. Only six slots are used; all others are null in
// our host. In the 32-bit build slot k sits at byte 4*k.
struct HostServiceTable {
    void* reserved0[16];
    QueryFrameStatusFn query_frame_status;  // byte 64
    void* reserved17;
    IsFrameSavedFn is_frame_saved;  // byte 72
    void* reserved19[23];
    GetFilterInputFn get_filter_input;  // byte 168
    void* reserved43;
    SetFilterCacheSizeFn set_filter_cache_size;  // byte 176
    void* reserved45[5];
    GetCachedFilterInputFn get_cached_filter_input;  // byte 200
    RunMultiThreadFn run_multi_thread;               // byte 204
    void* reserved52[12];
};

// The static table a plug-in publishes, and (as FilterHandle) the host's copy
// of it with track_values, check_values and services filled in. Unnamed
// fields are zero in every table of ours; the tail pads the record to 160
// bytes so that a host reading further fields of its layout finds zeros.
struct FilterTable {
    uint32_t flags;  // 0
    intptr_t reserved4;
    intptr_t reserved8;
    const char* display_name;        // 12
    int32_t track_count;             // 16
    const char* const* track_names;  // 20
    const int32_t* track_defaults;   // 24
    const int32_t* track_minimums;   // 28
    const int32_t* track_maximums;   // 32
    int32_t check_count;             // 36
    const char* const* check_names;  // 40
    const int32_t* check_defaults;   // 44
    FilterProc frame_proc;           // 48
    intptr_t reserved52;
    FilterExitProc exit_proc;  // 56
    intptr_t reserved60;
    intptr_t reserved64;
    int32_t* track_values;  // 68
    int32_t* check_values;  // 72
    intptr_t reserved76;
    intptr_t reserved80;
    const char* info_text;  // 84
    intptr_t reserved88;
    intptr_t reserved92;
    HostServiceTable* services;  // 96
    intptr_t reserved100[15];
};

inline constexpr uint32_t kFlagAlwaysActive = 1u << 18;  // set in all five tables
inline constexpr uint32_t kFlagTemporal = 1u << 27;      // set by the temporal reducers

// What the host hands to filter_proc for one frame. Both images have rows
// `pitch` pixels apart; only width x height pixels are visible. A plug-in
// may exchange edit_image and temp_image; the host takes the result from
// edit_image.
struct ProcInfo {
    int32_t flags;          // 0
    YcPixel* edit_image;    // 4
    YcPixel* temp_image;    // 8
    int32_t width;          // 12
    int32_t height;         // 16
    int32_t pitch;          // 20
    int32_t max_height;     // 24
    int32_t frame_number;   // 28
    int32_t reserved32[7];  // 32
    void* edit_handle;      // 60
    int32_t reserved64[8];
};

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(YcPixel) == 6);
static_assert(sizeof(FrameStatus) == 64);
static_assert(offsetof(FrameStatus, frame_flags) == 24);

static_assert(offsetof(HostServiceTable, query_frame_status) == 64);
static_assert(offsetof(HostServiceTable, is_frame_saved) == 72);
static_assert(offsetof(HostServiceTable, get_filter_input) == 168);
static_assert(offsetof(HostServiceTable, set_filter_cache_size) == 176);
static_assert(offsetof(HostServiceTable, get_cached_filter_input) == 200);
static_assert(offsetof(HostServiceTable, run_multi_thread) == 204);

static_assert(offsetof(FilterTable, flags) == 0);
static_assert(offsetof(FilterTable, display_name) == 12);
static_assert(offsetof(FilterTable, track_count) == 16);
static_assert(offsetof(FilterTable, track_names) == 20);
static_assert(offsetof(FilterTable, track_defaults) == 24);
static_assert(offsetof(FilterTable, track_minimums) == 28);
static_assert(offsetof(FilterTable, track_maximums) == 32);
static_assert(offsetof(FilterTable, check_count) == 36);
static_assert(offsetof(FilterTable, check_names) == 40);
static_assert(offsetof(FilterTable, check_defaults) == 44);
static_assert(offsetof(FilterTable, frame_proc) == 48);
static_assert(offsetof(FilterTable, exit_proc) == 56);
static_assert(offsetof(FilterTable, track_values) == 68);
static_assert(offsetof(FilterTable, check_values) == 72);
static_assert(offsetof(FilterTable, info_text) == 84);
static_assert(offsetof(FilterTable, services) == 96);
static_assert(sizeof(FilterTable) == 160);

static_assert(offsetof(ProcInfo, edit_image) == 4);
static_assert(offsetof(ProcInfo, temp_image) == 8);
static_assert(offsetof(ProcInfo, width) == 12);
static_assert(offsetof(ProcInfo, height) == 16);
static_assert(offsetof(ProcInfo, pitch) == 20);
static_assert(offsetof(ProcInfo, frame_number) == 28);
static_assert(offsetof(ProcInfo, edit_handle) == 60);
#endif

}  // namespace bd
