// Shared pieces of the Lua binding's source files; not part of the engine's interface.
#pragma once

#include "LuaBinding.h"

namespace Vantor3D
{
namespace LuaBinding
{

// Key under which every class table stores its ReflectedClass (a light userdata), so
// that engine userdata can be told from foreign ones by their metatable.
extern const char g_ClassMarker;

// The closures behind every native: plain functions, and methods that take `this`
// from argument 1. Upvalues: the ScriptFunction and its user data (light userdata).
int LuaCallFunction(lua_State* L);
int LuaCallMethod(lua_State* L);

// Raises the engine's last-error text as a Lua error, prefixed with the position of
// the calling script line. Call it only where no native object with a destructor is
// alive in the calling function.
int RaiseLastError(lua_State* L);

// The block of an engine userdata at `index` (null for every other value). The block
// holds the CScriptReference, or null once the userdata has been finalised or its
// object destroyed.
void** GetObjectBlock(lua_State* L, int index);
// The live object of an engine userdata, else null.
CBaseObject* GetObject(lua_State* L, int index);
// The `__gc` of instances: upvalues are the class name and the class table.
int InstanceFinaliser(lua_State* L);

} // namespace LuaBinding
} // namespace Vantor3D
