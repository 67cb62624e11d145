/* Engine 2: the render engine's flat C interface.
 *
 * One Atmos2Context per loaded file. Every operation accepts a null context and then does
 * nothing and returns the neutral result named beside it. Status results: 0 success,
 * -1 invalid argument, -2 wrong state, -3 mismatch, -4 out of memory, -9 an array shorter
 * than declared, plus the operation-specific codes listed per function.
 *
 * Engine order of the twelve-channel bed: 0 L, 1 R, 2 C, 3 LFE, 4 Ls, 5 Rs, 6 Lrs, 7 Rrs,
 * 8 Ltf, 9 Rtf, 10 Ltr, 11 Rtr. A render matrix holds one row of 12 gains per source channel
 * (gain from source i to slot o at i * 12 + o).
 *
 * Texts returned by the engine are allocated with malloc and released by the caller with
 * free_audio_devices_json (native/output/devices_api.h), which frees them with free().
 */
#ifndef VEMRA_NATIVE_ENGINE_ATMOS2_H
#define VEMRA_NATIVE_ENGINE_ATMOS2_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Atmos2Context Atmos2Context;

/* ---- Context, decode thread and transport ---------------------------------------------- */

/* Opens the file, starts decoding into the ring and sets up a stopped output unit on the
 * system default device. Null for a null or empty path, no audio track, or any failure. */
Atmos2Context* atmos2_create(const char* path);
void atmos2_destroy(Atmos2Context* ctx);

void atmos2_play(Atmos2Context* ctx);
void atmos2_pause(Atmos2Context* ctx);
/* NaN, infinities and negative times seek to 0; past the end seeks to the duration. A pause
 * arriving while the seek works keeps the context paused. */
void atmos2_seek(Atmos2Context* ctx, double seconds);
double atmos2_position(Atmos2Context* ctx);   /* seconds; 0 for null */
double atmos2_duration(Atmos2Context* ctx);   /* seconds; 0 for null or unknown */
bool atmos2_is_playing(Atmos2Context* ctx);   /* false for null */

/* Moves the context to the output device with this uid (null or "" = system default). An
 * unknown uid changes nothing; a playing context keeps playing on the new device. */
void atmos2_set_output_device(Atmos2Context* ctx, const char* uid);

/* Why playback stopped short, once, or null: the file could not be read to its end (reported
 * after the frames read before the error have played; playback then stops), the output could
 * not start, or it stopped by itself (a capture file that could not be written; playback then
 * stops). One line; release with free_audio_devices_json. Null for a null context. */
char* atmos2_take_playback_error(Atmos2Context* ctx);

/* ---- Gapless next track ---------------------------------------------------------------- */

/* Stages the file that follows the current one without a gap: when the current file runs out,
 * the decode thread opens it at its first frame and appends it to the same ring, and its render
 * plan takes over at exactly the frame where it starts (position then restarts at 0). duration
 * in seconds replaces the context's when above 0. The plan arrays are as for
 * atmos2_set_render_schedule with a matrix (keyframe_count 0: matrix only); a null matrix keeps
 * the current plan. Arming again replaces a staged track; a seek forgets it.
 * 0; -1 null context, null or empty path, or invalid plan arrays; -9 an array shorter than
 * declared; -3 plan channels differ from the decoded channel count; -4 out of memory; -2 the
 * previous next track is already being decoded and its first frame has not played yet. */
int32_t atmos2_arm_next_track(Atmos2Context* ctx, const char* path, double duration, const float* matrix,
                              uint32_t channels, const double* times, const float* matrices,
                              uint32_t keyframe_count, size_t matrix_len, size_t times_len, size_t matrices_len);
/* A next track is staged and its first frame has not been played yet. False for null. */
bool atmos2_has_next_track(Atmos2Context* ctx);
/* True once after each seam has been played, then false. False for null. */
bool atmos2_consume_track_switched(Atmos2Context* ctx);

/* ---- A/B compare track ----------------------------------------------------------------- */

/* Loads track B, aligns it to this context's file by cross-correlating the first frames of
 * both, and decodes it in lock-step with the programme. out_offset (may be null): B's frame =
 * the programme's frame + offset. 0; -1 null context or empty path; -5 a track B is already
 * loaded; -3 a next track is armed; -4 B unreadable, B is the programme's own file, or no
 * memory; -2 B's rate or channel count differs from the programme's. */
int32_t atmos2_load_compare_track(Atmos2Context* ctx, const char* path, int64_t* out_offset);
int32_t atmos2_clear_compare_track(Atmos2Context* ctx);  /* 0; -1 null */
/* 1 once more than 8191 frames of B are decoded, else 0; -1 null or nothing loaded. */
int32_t atmos2_is_compare_ready(Atmos2Context* ctx);
/* 0 programme (A), 1 track B. 0; -1 null, source above 1 or nothing loaded; -2 B not ready;
 * -3 B's buffers do not fit the decode ring. Takes effect at the next callback. */
int32_t atmos2_set_active_source(Atmos2Context* ctx, uint32_t source);
int32_t atmos2_get_active_source(Atmos2Context* ctx);  /* 0 or 1; -1 null or nothing loaded */
/* 0; -1 null, an out pointer null, or nothing loaded. */
int32_t atmos2_get_compare_alignment(Atmos2Context* ctx, int64_t* out_offset, double* out_confidence);
/* Locking keeps the current offset and confidence for every later load (it survives clearing
 * B; a track seam releases it). 0; -1 null or a value other than 0 and 1; -2 locking with
 * nothing loaded. */
int32_t atmos2_set_compare_alignment_locked(Atmos2Context* ctx, int32_t locked);
int32_t atmos2_get_compare_alignment_locked(Atmos2Context* ctx);  /* 0 or 1; -1 null */
/* Moves B by delta frames against the programme and restarts both decoders at the current
 * position. 0; -1 null or nothing loaded. */
int32_t atmos2_nudge_compare_offset(Atmos2Context* ctx, int64_t delta, int64_t* out_offset);
/* B's own render plan, arrays as for atmos2_arm_next_track. 0; -1 null context or matrix,
 * channels outside 1..128, one keyframe, or keyframes without times or matrices; -9 an array
 * shorter than declared; -2 nothing loaded; -3 channels differ from the decoded channel
 * count; -4 out of memory; -5 B already has a plan; -6 the programme renders nothing to the
 * twelve-channel bed (B then stays pass-through). */
int32_t atmos2_set_compare_render_plan(Atmos2Context* ctx, const float* matrix, uint32_t channels,
                                       const double* times, const float* matrices, uint32_t keyframe_count,
                                       size_t matrix_len, size_t times_len, size_t matrices_len);
/* Swaps B's plan for a new one while it plays or not (picked up at the next block), arrays as
 * above. 0; -1, -9, -4 as above; -2 nothing loaded; -3 channels differ from the decoded channel
 * count; -6 B has no plan to replace. */
int32_t atmos2_replace_compare_render_plan(Atmos2Context* ctx, const float* matrix, uint32_t channels,
                                           const double* times, const float* matrices, uint32_t keyframe_count,
                                           size_t matrix_len, size_t times_len, size_t matrices_len);

/* ---- Render plan and output stage ------------------------------------------------------ */

/* Both setters copy their arrays. 0, or -1 (null context or array, input channels outside
 * 1..128, schedule with fewer than 2 keyframes), -9 (an array shorter than declared), -3
 * (input channels differ from the decoded channel count), -4 (out of memory), -2 (playing:
 * plans are installed only while stopped or paused). Schedule times (seconds) increase; gains
 * ramp linearly between keyframes, and a time given twice is a jump: the first of the two holds
 * up to the last frame before that time, the second from the first frame at or after it. */
int32_t atmos2_set_render_matrix(Atmos2Context* ctx, const float* matrix, uint32_t input_channels,
                                 size_t matrix_len);
int32_t atmos2_set_render_schedule(Atmos2Context* ctx, const double* times, const float* matrices,
                                   uint32_t keyframe_count, uint32_t input_channels,
                                   size_t times_len, size_t matrices_len);

/* Swaps the whole plan of a rendered file (matrix and, with keyframes, schedule) for a new one
 * while it plays or not: the render callback picks it up at its next block, at the current
 * position, and decoding goes on untouched. Arrays as for atmos2_arm_next_track (keyframe_count
 * 0: matrix only). 0; -1 null context or matrix, input channels outside 1..128, one keyframe,
 * or keyframes without times or matrices; -9 an array shorter than declared; -3 input channels
 * differ from the decoded channel count; -4 out of memory; -2 no plan installed (the file plays
 * unrendered, and its width would change). */
int32_t atmos2_replace_render_plan(Atmos2Context* ctx, const float* matrix, uint32_t input_channels,
                                   const double* times, const float* matrices, uint32_t keyframe_count,
                                   size_t matrix_len, size_t times_len, size_t matrices_len);
/* The same with the new plan's diffuse share, arrays as for atmos2_set_render_diffuse (both null:
 * none), in step with the new plan's own schedule. The same results; -1 also for diffuse matrices
 * without keyframes, -9 for a diffuse array shorter than declared. */
int32_t atmos2_replace_render_plan_with_diffuse(Atmos2Context* ctx, const float* matrix, uint32_t input_channels,
                                                const double* times, const float* matrices, uint32_t keyframe_count,
                                                size_t matrix_len, size_t times_len, size_t matrices_len,
                                                const float* diffuse_gains, const float* diffuse_matrices,
                                                size_t diffuse_gains_len, size_t diffuse_matrices_len);

/* The decorrelated (diffuse) share of the installed plan. Each source channel feeds twelve
 * diffuse buses by these gains; every bus goes through its own 512-tap all-pass decorrelation
 * filter and is added to the bed in line with the direct share (the render reads 255 decoded
 * frames ahead, so nothing is delayed). gains: input_channels x 12, with the static matrix (null:
 * none); matrices: keyframe_count x input_channels x 12 in step with the installed schedule
 * (null: none). Installing a matrix or a schedule drops these gains: set them last. 0, or -1
 * (null context, both arrays null, channels outside 1..128, fewer than 2 keyframes with
 * matrices), -9 (an array shorter than declared), -3 (channels differ from the decoded count,
 * no plan installed, or keyframes differ from the installed schedule's), -4 (out of memory), -2
 * (playing). */
int32_t atmos2_set_render_diffuse(Atmos2Context* ctx, const float* gains, const float* matrices,
                                  uint32_t keyframe_count, uint32_t input_channels, size_t gains_len,
                                  size_t matrices_len);

void atmos2_set_channel_mutes(Atmos2Context* ctx, uint32_t mask);  /* bit c mutes engine channel c */
void atmos2_set_output_trim(Atmos2Context* ctx, float linear_gain); /* not finite: 1; below 0: 0 */
void atmos2_set_volume(Atmos2Context* ctx, float linear_gain);      /* not finite: 1; clamped 0..1 */
void atmos2_set_output_limiter(Atmos2Context* ctx, int32_t enabled); /* non-zero is on (default) */
/* Channels that reached full scale since the last call (low 12 bits); clears them. 0 for null. */
uint32_t atmos2_get_clip_flags(Atmos2Context* ctx);

/* Pink-noise channel test. slot -1 switches it off. 0; -1 slot outside -1..31; -2 slot not
 * below atmos2_channel_test_width. Runs while paused (starts the output unit itself). */
int32_t atmos2_set_channel_test(Atmos2Context* ctx, int32_t slot);
int32_t atmos2_get_channel_test(Atmos2Context* ctx);    /* -2 for null */
int32_t atmos2_channel_test_width(Atmos2Context* ctx);  /* -2 for null */

/* 0 Multichannel, 1 Spatial Audio, 2 Binaural, 3 Stereo Downmix. 0; -1 null or mode above 3;
 * -7 spatial mixer set-up failed; -6 head tracking unavailable; -8 output re-init failed and
 * the previous mode was restored. Without a binaural renderer modes 1 and 2 play the stereo
 * downmix. */
int32_t atmos2_set_render_mode(Atmos2Context* ctx, uint32_t mode);
uint32_t atmos2_get_render_mode(Atmos2Context* ctx);  /* 0 for null */
/* Degrees. 0; -1 null; -2 no spatial renderer or mode not 1 or 2. */
int32_t atmos2_set_head_pose(Atmos2Context* ctx, float yaw, float pitch, float roll);

/* ---- Meters, loudness ring and analysis ------------------------------------------------- */

char* atmos2_get_meter_json(Atmos2Context* ctx);     /* never null */
char* atmos2_get_analysis_json(Atmos2Context* ctx);  /* never null */

/* Copies up to max_frames interleaved frames of the loudness ring into dst and reports their
 * width and rate (both 0 when nothing could be drained). Returns the frames copied. */
uint32_t atmos2_drain_samples(Atmos2Context* ctx, float* dst, uint32_t max_frames,
                              uint32_t* out_channels, uint32_t* out_sample_rate);
void atmos2_reset_lufs_ring(Atmos2Context* ctx);
uint64_t atmos2_lufs_dropped_frames(Atmos2Context* ctx);  /* 0 for null */
uint32_t atmos2_lufs_surround_order(Atmos2Context* ctx);  /* 0 or 1; 0xFFFFFFFF for null */

/* ---- Offline rendering (vemra-qc) ------------------------------------------------------- */

/* The loudness ring never overflows: the render waits for the caller to drain it. Use it only
 * when another thread drains with atmos2_drain_samples while atmos2_run_offline runs. */
#define ATMOS2_OFFLINE_HOLD_FOR_LOUDNESS 1u

/* A context whose output is a float32 WAV file at out_wav_path (null: rendered and
 * discarded), pulled only as decoded frames become ready, so the render is sample-complete
 * and runs as fast as decoding. Set the render plan, mode, trim and limiter as for a live
 * context, then call atmos2_run_offline. Null on the same failures as atmos2_create. One that
 * writes a file has no analysis ring, and a loudness ring only with
 * ATMOS2_OFFLINE_HOLD_FOR_LOUDNESS. */
Atmos2Context* atmos2_create_offline(const char* path, const char* out_wav_path, uint32_t flags);
/* Renders the whole file through the render callback and returns when it is done, the output
 * file complete. 0; -1 null or not an offline context; -2 the output could not be started;
 * -10 the file could not be read to its end; -11 the output file could not be created,
 * written or closed. After -10 and -11 atmos2_take_playback_error says why. */
int32_t atmos2_run_offline(Atmos2Context* ctx);
/* Waits until the loudness ring of an offline context holds at least `frames` frames or the
 * offline run has ended, and returns the frames it holds (0 at the end: all drained). 0 for
 * null or a live context. For the thread that drains a run held for loudness. */
uint32_t atmos2_wait_loudness_frames(Atmos2Context* ctx, uint32_t frames);
/* Frames delivered to the output so far (live or offline). 0 for null. */
uint64_t atmos2_rendered_frames(Atmos2Context* ctx);

#ifdef __cplusplus
}
#endif

#endif
