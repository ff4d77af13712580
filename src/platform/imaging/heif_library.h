/*
 * Keeps a single list of libheif function names that is expanded twice: here into the members of
 * HeifLibrary, and in heifLibrary() into the code that binds them. Callers fetch the table, check
 * the pointer for null, and then make their libheif calls through its members.
 */
#pragma once
// libheif, opened the first time a HEIF file is read or written (platform/late_library.h).
#include <libheif/heif.h>

#include <string>

#include "platform/late_library.h"

namespace gw {

// A libheif function must be named here before code can call it through the table. One entry adds
// both the member and its binding, so the two cannot drift apart.
#define GW_HEIF_FUNCTIONS(X)                                                                                      \
    X(heif_context_alloc) X(heif_context_free) X(heif_context_read_from_memory_without_copy)                     \
    X(heif_context_get_primary_image_handle) X(heif_image_handle_release) X(heif_image_handle_get_width)         \
    X(heif_image_handle_get_height) X(heif_image_handle_has_alpha_channel)                                       \
    X(heif_image_handle_get_luma_bits_per_pixel) X(heif_image_handle_get_color_profile_type)                     \
    X(heif_image_handle_get_raw_color_profile_size) X(heif_image_handle_get_raw_color_profile)                  \
    X(heif_decode_image) X(heif_image_release) X(heif_image_get_width) X(heif_image_get_height)                  \
    X(heif_image_get_plane_readonly) X(heif_image_get_bits_per_pixel_range) X(heif_have_encoder_for_format)      \
    X(heif_image_create) X(heif_image_add_plane) X(heif_image_get_plane) X(heif_image_set_raw_color_profile)    \
    X(heif_context_get_encoder_for_format) X(heif_encoder_set_lossy_quality) X(heif_encoder_release)            \
    X(heif_context_encode_image) X(heif_context_add_exif_metadata) X(heif_context_add_XMP_metadata)             \
    X(heif_context_write)

struct HeifLibrary {
    GW_HEIF_FUNCTIONS(GW_LATE_FUNCTION)
};

// libheif's functions; null, with why set, when it cannot be loaded.
const HeifLibrary* heifLibrary(std::string* why = nullptr);

}  // namespace gw
