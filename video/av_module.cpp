// The FFmpeg module's one export (av_module.h).
#include "video/av_module.h"

// C linkage and default visibility keep this name unmangled and exported, so the loader's dlsym on
// kMediaModuleSymbol finds it.
extern "C" __attribute__((visibility("default"))) const bd::video::MediaModule* bd_media_module() {
    namespace m = bd::video::media;
    // A static table outlives each call; its order must match MediaModule's fields.
    static const bd::video::MediaModule table{
        bd::video::kMediaModuleVersion, m::open_decoder, m::open_reader, m::container,
        m::container_for_path,          m::open_writer,  m::join,
    };
    return &table;
}
