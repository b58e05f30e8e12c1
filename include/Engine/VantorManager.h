// The engine's base manager: what every game's world manager offers the engine.
#pragma once

namespace Vantor3D
{

class CElementChunk;
class CResource;

class CManager
{
public:
	virtual ~CManager() = default;

	// Games that place elements from map files override this; the base accepts any map.
	virtual bool LoadMap(const CElementChunk*, CResource*) { return true; }
};

} // namespace Vantor3D
