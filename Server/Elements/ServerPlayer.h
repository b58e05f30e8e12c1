// The ped a client controls. It stays on its syncing client at any distance.
#pragma once

#include "Elements/ServerHuman.h"

class CServerPlayer : public CServerHuman
{
public:
	explicit CServerPlayer(CServerManager* pManager)
		: CServerHuman(pManager)
	{
		SetType(ELEMENT_PLAYER);
		SetFlag(Vantor3D::NETOBJECTFLAG_ALWAYSEXISTFORSYNCER, true);
	}
};
