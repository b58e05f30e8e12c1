// A placed world object: a plain entity under its own type code.
#pragma once

#include "Elements/ServerEntity.h"

class CServerObject : public CServerEntity
{
public:
	explicit CServerObject(CServerManager* pManager)
		: CServerEntity(pManager)
	{
		SetType(ELEMENT_OBJECT);
	}
};
