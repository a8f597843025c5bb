#pragma once

// Every message type of the framework, for units that handle many of them.
#include "messages/channel.h"
#include "messages/control.h"
#include "messages/cue.h"
#include "messages/media_frame.h"
#include "messages/media_packet.h"
#include "messages/media_packet_delegate.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info.h"
#include "messages/stream_info_delegate.h"
#include "messages/stream_info_impl.h"
