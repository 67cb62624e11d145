// Flat interface of the head-tracker bridge (one per process).
#pragma once
#include <cstdint>

extern "C" {

// Starts (or restarts, which recentres) the receiver on 127.0.0.1 at
// $VEMRA_HEADTRACKER_PORT or 4242. Every pose goes to
// vemra_pro_motion_push_pose(context, ...) when context is not null.
// 0 started; -1 the port is invalid or cannot be bound.
int32_t motion_bridge_start(void* context);
// Stops and joins; no pose is pushed after it returns. Harmless when stopped.
void motion_bridge_stop(void);
// A UDP head tracker needs no permission: always 0.
int32_t motion_bridge_auth_rc(void);

// The player's pose entry point, defined by the player facade.
void vemra_pro_motion_push_pose(void* context, float yaw, float pitch, float roll);
}
