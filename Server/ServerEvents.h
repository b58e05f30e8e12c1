// The server's own script events, created once with the scripting registries.
#pragma once

namespace Vantor3D::EventHandlers
{
class CEventHandlers;
class CEventType;
}

// Each pointer starts null and stays so until Create sets it.
struct tServerEvents
{
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerConnect = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerJoin = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerJoined = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerQuit = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerChat = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnPlayerCommand = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnProcess = nullptr;
	Vantor3D::EventHandlers::CEventType* m_pOnServerStart = nullptr;

	// Create takes the registry the event types are made in, by reference, so a registry must
	// exist before it is called.
	void Create(Vantor3D::EventHandlers::CEventHandlers& events);
};
