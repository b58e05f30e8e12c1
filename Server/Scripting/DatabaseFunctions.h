// The script interface of databases: the `db` namespace and the Database class.
#pragma once

namespace Vantor3D
{
class CDatabaseMgr;
class ReflectedNamespace;
} // namespace Vantor3D

void RegisterDatabaseFunctions(Vantor3D::ReflectedNamespace& global, Vantor3D::CDatabaseMgr* pManager);
