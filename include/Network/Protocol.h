// The game protocol in one place: every packet id, every disconnect reason and the
// layout of each body. Read this first; the handlers follow these layouts.
//
// Framing: u32 magic 0x54523402, u32 id, then the body (Packet.h). Integers are
// little-endian; str = varint length + bytes; varint = 7 bits a byte, low group first,
// at most 5 bytes; id = an element's i32 network id (-1: none); vec3 = three f32;
// args = an argument list in its wire form. Unless noted, the server sends at priority
// low, reliable, channel 0; periodic sync is the only traffic on channel 1.
//
// C>S  client to server                      S>C  server to client
//  1 C>S connect request  u32 protocol, u32[4] client version, varint password length +
//                         bytes, u16 name length + bytes, u8 game
//  2 S>C accept           i32 slot, u16 http port, str http url, u16 sync interval,
//                         u8 0, u8 sync method
//  2 C>S map name request (no body), answered with 101
//  3 C>S joined           (no body)
//  4 both sync list       u16 count; per record: u16 length, i32 type, i32 id, body (ch 1)
//  5 S>C player           i32 player element id
//  6 C>S chat             u32 length (1..4096), bytes
//  6 S>C chat             u32 length, u32 colour, bytes
//  7 C>S command          u32 length (1..4096) + command, u32 length (0..4096) + parameters
//  8 S>C resources        u32 count, resource information blocks
//  9 S>C resource stopped u32 CRC-32 of the lower-cased name
// 10 both network event   str name, args
// 11 S>C create list      u16 count; per record: u16 length, identifier, create + sync body
// 12 S>C delete list      u16 count, i32 ids
// 12 C>S hand back        u16 count, i32 ids the client no longer has
// 13 S>C syncer           u16 1, id, i32 machine index
// 14 S>C join complete    (no body)
// 15 S>C parent           u16 1, id, parent id
// 16 C>S quit             u32 reason
// 17 S>C game mode        str
// 18 S>C element name     u16 1, id, str
// 19 S>C client table     u16 occupied, u16 limit; per slot: i32 index, machine record
// 20 S>C client joined    u16 1, i32 index, machine record
// 21 S>C client left      u16 1, i32 index
// 22 S>C element data     u16 1, id, u16 1, str key, u8 tag, value
// 23 S>C data cleared     u16 1, id
// 24 S>C client data      u16 1, i32 index, u16 1, str key, u8 tag, value
// 25 S>C client data cleared  u16 1, i32 index
// 26 S>C client player    u16 1, i32 index, player id
// 27 C>S key event        u8 flags (bit 0 down), u32 scan code, u32 key code,
//                         u16 modifiers, i32 repeat
// 28 S>C dimension        u16 1, id, i32 dimension
// 29 S>C server name      str
// 30 S>C cvars            u16 count; per cvar: varint length, str name, str value
// 31 C>S syncer request   id
// 33 C>S ready            u8
// 34 S>C client flags     u16 1, i32 index, u8 flags (bit 0 administrator, bit 1 console)
// 101 S>C map name        str
// 102 S>C explosion       vec3, f32, f32
// 103 S>C hud message     str, u32            104 S>C announce   str, f32
// 105 S>C enable map      u8                  106 S>C countdown  u8
// 107 S>C fade screen     u8, i32, u32
// Ped and vehicle events from the ped's syncer, relayed field for field to the others:
// 109 C>S ped death       ped, killer id      (S>C from scripts: ped)
// 110 C>S ped shoot       ped, u8 flag, vec3  (S>C from scripts: the same)
// 111 C>S throw grenade   ped, vec3
// 112, 114, 117 C>S       ped                 118 C>S   ped, i32
// 115 S>C give weapon     ped, u16 weapon, u16 ammo, u16 ammo
// 116 S>C take weapon     ped, u16 weapon     119 S>C ped model  ped, str
// 121..124 C>S seats      ped, vehicle id, u8 seat (<= 20), u32, u32
// 125 C>S take seat       ped, vehicle id, u8 seat (<= 20)
// 126 C>S ped hit         ped, vec3, vec3, vec3, i32, f32, i32
// 127 C>S ped text        ped, str, i32, i32, i32
// 128 C>S client vehicle  u64 token, vehicle create body; answered with 143
// 129 S>C vehicle fix     id                  132 S>C engine     id, u8, u8
// 133 S>C siren           id, u8              135 S>C lights     id, u8
// 137..141 S>C            id, f32 (speed limit, fuel, rpm, wheel angle, engine health)
// 142 S>C gear            id, i32
// 143 S>C vehicle answer  u64 token, id
// Elements a client created itself, handed to the server (only with synclocalentities):
// 146 C>S local vehicle   i32 local reference, u64 token, vehicle create body, vehicle sync body
// 147 C>S local ped       i32 local reference, u64 token, ped create body, ped sync body
// 148 S>C local answer    i32 type (38 vehicle, 14 ped), i32 local reference, u64 token,
//                         id of the new element or -1 when refused
#pragma once

#include <cstdint>

namespace Vantor3D
{

constexpr uint32_t NETWORK_PROTOCOL_VERSION = 5;

enum ePacketId : uint32_t
{
	PACKET_CONNECT = 1,
	PACKET_ACCEPT = 2,
	PACKET_REQUEST_MAP_NAME = 2,
	PACKET_JOINED = 3,
	PACKET_SYNC = 4,
	PACKET_PLAYER = 5,
	PACKET_CHAT = 6,
	PACKET_COMMAND = 7,
	PACKET_RESOURCES = 8,
	PACKET_RESOURCE_STOPPED = 9,
	PACKET_NETWORK_EVENT = 10,
	PACKET_CREATE_LIST = 11,
	PACKET_DELETE_LIST = 12,
	PACKET_HAND_BACK = 12,
	PACKET_OBJECT_SYNCER = 13,
	PACKET_JOIN_COMPLETE = 14,
	PACKET_OBJECT_PARENT = 15,
	PACKET_QUIT = 16,
	PACKET_GAME_MODE = 17,
	PACKET_OBJECT_NAME = 18,
	PACKET_CLIENT_TABLE = 19,
	PACKET_CLIENT_JOINED = 20,
	PACKET_CLIENT_LEFT = 21,
	PACKET_OBJECT_DATA = 22,
	PACKET_OBJECT_CLEAR_DATA = 23,
	PACKET_MACHINE_DATA = 24,
	PACKET_MACHINE_CLEAR_DATA = 25,
	PACKET_MACHINE_PLAYER = 26,
	PACKET_KEY_EVENT = 27,
	PACKET_OBJECT_DIMENSION = 28,
	PACKET_SERVER_NAME = 29,
	PACKET_CVARS = 30,
	PACKET_SYNCER_REQUEST = 31,
	PACKET_READY = 33,
	PACKET_CLIENT_FLAGS = 34,

	PACKET_MAP_NAME = 101,
	PACKET_EXPLOSION = 102,
	PACKET_HUD_MESSAGE = 103,
	PACKET_HUD_ANNOUNCE = 104,
	PACKET_HUD_ENABLE_MAP = 105,
	PACKET_HUD_COUNTDOWN = 106,
	PACKET_FADE_SCREEN = 107,
	PACKET_PED_DEATH = 109,
	PACKET_PED_SHOOT = 110,
	PACKET_PED_THROW_GRENADE = 111,
	PACKET_PED_112 = 112,
	PACKET_PED_114 = 114,
	PACKET_PED_GIVE_WEAPON = 115,
	PACKET_PED_TAKE_WEAPON = 116,
	PACKET_PED_117 = 117,
	PACKET_PED_VALUE = 118,
	PACKET_PED_MODEL = 119,
	PACKET_VEHICLE_SEAT_121 = 121,
	PACKET_VEHICLE_SEAT_122 = 122,
	PACKET_VEHICLE_SEAT_123 = 123,
	PACKET_VEHICLE_SEAT_124 = 124,
	PACKET_VEHICLE_TAKE_SEAT = 125,
	PACKET_PED_HIT = 126,
	PACKET_PED_TEXT = 127,
	PACKET_CLIENT_VEHICLE = 128,
	PACKET_VEHICLE_FIX = 129,
	PACKET_VEHICLE_ENGINE = 132,
	PACKET_VEHICLE_SIREN = 133,
	PACKET_VEHICLE_LIGHTS = 135,
	PACKET_VEHICLE_SPEED_LIMIT = 137,
	PACKET_VEHICLE_FUEL = 138,
	PACKET_VEHICLE_ENGINE_RPM = 139,
	PACKET_VEHICLE_WHEEL_ANGLE = 140,
	PACKET_VEHICLE_ENGINE_HEALTH = 141,
	PACKET_VEHICLE_GEAR = 142,
	PACKET_CLIENT_VEHICLE_ANSWER = 143,
	PACKET_LOCAL_VEHICLE = 146,
	PACKET_LOCAL_PED = 147,
	PACKET_LOCAL_ENTITY_ANSWER = 148,
};

// Ids a client may send have room in one table; anything above is ignored.
constexpr uint32_t PACKET_ID_LIMIT = 160;

// Passed to the transport's Disconnect and reported by OnPlayerQuit. Clients and the
// transport may send other codes (ENet's timeout is 0); they pass through unchanged.
enum eDisconnectReason : uint32_t
{
	DISCONNECT_TIMEOUT = 0,
	DISCONNECT_SERVER_FULL = 1,
	DISCONNECT_UNSUPPORTED_CLIENT = 2,
	DISCONNECT_WRONG_GAME = 3,
	DISCONNECT_WRONG_PASSWORD = 4,
	DISCONNECT_QUIT = 6,
	DISCONNECT_BANNED = 7,
	DISCONNECT_ADDRESS = 8,
	DISCONNECT_INVALID_NICKNAME = 9,
	DISCONNECT_NICKNAME_IN_USE = 12,
	DISCONNECT_SCRIPT = 13,
};

} // namespace Vantor3D
