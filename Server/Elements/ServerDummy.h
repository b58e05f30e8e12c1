// A script-only placeholder in the world. Nobody syncs it: it streams by distance but
// never gets a syncer and its sync body is never sent.
#pragma once

#include "Elements/ServerEntity.h"

class CServerDummy : public CServerEntity
{
public:
	explicit CServerDummy(CServerManager* pManager)
		: CServerEntity(pManager)
	{
		SetType(ELEMENT_DUMMY);
		SetFlag(Vantor3D::NETOBJECTFLAG_FINDSYNCER, false);
		SetFlag(Vantor3D::NETOBJECTFLAG_SENDSYNC, false);
	}
};
