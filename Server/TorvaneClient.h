// The game's client machine: a machine that can be given a player element.
#pragma once

#include "Engine/VantorMath.h"
#include "Multiplayer/NetMachine.h"

class CServerPlayer;

class CTorvaneClient : public Vantor3D::CNetMachine
{
public:
	using CNetMachine::CNetMachine;

	// Creates, registers and hands this client a player element that the client syncs
	// (forced), facing the heading (radians), then fires OnPedSpawn. A client has one
	// player: the previous one is destroyed once the new one is registered. Null when the
	// manager makes no players or the registry is full.
	CServerPlayer* SpawnPlayer(const Vantor3D::CVector3D& position, float heading, const char* model);
};
