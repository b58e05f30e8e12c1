// The `db` namespace and the Database class: scripts open connections from URLs and run
// SQL with bound values; results and errors come back to a callback in a later frame.
// Also the password hashing that accounts stored in a database need.
#include "Scripting/DatabaseFunctions.h"

#include <cstring>

#include "Database/DatabaseMgr.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHash.h"
#include "Engine/VantorScripting.h"

using namespace Vantor3D;

namespace
{

// Values one statement may bind, and statements one transaction may hold.
constexpr size_t MAX_PARAMETERS = 1000;
constexpr size_t MAX_STATEMENTS = 1000;

// A script's handle of one connection; the connection itself lives in the manager until
// the script closes it or its resource stops, so a handle the script lets go of does
// not cut off callbacks still on their way.
class CDatabaseHandle : public CBaseObject
{
public:
	// The handle holds only the id; each member asks the manager about that id instead of holding
	// the connection.
	CDatabaseHandle(ReflectedClass* pClass, uint32_t uId) : CBaseObject(pClass), m_uId(uId) {}

	uint32_t m_uId;
};

// The user data of every function in this file is the manager that RegisterDatabaseFunctions
// received.
CDatabaseMgr* Manager(void* pUserData)
{
	return static_cast<CDatabaseMgr*>(pUserData);
}

// The connection of `this`, or 0 after an error.
uint32_t ThisConnection(CNativeState* pState, void* pUserData)
{
	CDatabaseHandle* pHandle = nullptr;
	if (!pState->GetThis(Manager(pUserData)->m_pHandleClass, &pHandle))
		return 0;
	// A handle whose connection was closed raises an error here, so no work is queued on it.
	// Returning 0 matches the failure value that Open uses.
	if (!Manager(pUserData)->IsOpen(pHandle->m_uId))
	{
		pState->Error("the database connection is closed");
		return 0;
	}
	return pHandle->m_uId;
}

bool ReadValue(CNativeState* pState, const CArgument* pArgument, size_t index, tDbValue& value)
{
	// A missing argument is read as nil and bound as SQL NULL.
	switch (pArgument ? pArgument->GetType() : static_cast<uint8_t>(ARGUMENT_NIL))
	{
	case ARGUMENT_NIL:
	case ARGUMENT_UNDEFINED:
		value.m_eType = DBVALUE_NULL;
		return true;
	case ARGUMENT_BOOLEAN:
		value.m_eType = DBVALUE_INTEGER;
		// Booleans are bound as the integers 1 and 0.
		value.m_iInteger = pArgument->ToBoolean() ? 1 : 0;
		return true;
	case ARGUMENT_INTEGER:
	case ARGUMENT_LONGINTEGER:
		value.m_eType = DBVALUE_INTEGER;
		// The result of ToNumber is returned, so a failed conversion fails the whole statement.
		return pArgument->ToNumber(value.m_iInteger);
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
		value.m_eType = DBVALUE_FLOAT;
		return pArgument->ToNumber(value.m_dFloat);
	case ARGUMENT_STRING:
	{
		size_t uLength = 0;
		const char* pText = pArgument->ToString(&uLength);
		value.m_eType = DBVALUE_TEXT;
		// The length comes from the argument, so zero bytes inside a string are kept.
		value.m_Data.assign(pText, uLength);
		return true;
	}
	case ARGUMENT_BYTES:
	{
		size_t uLength = 0;
		const uint8_t* pData = pArgument->ToBytes(uLength);
		value.m_eType = DBVALUE_BYTES;
		value.m_Data.assign(reinterpret_cast<const char*>(pData), uLength);
		return true;
	}
	default:
		// `index` is 0-based, and it is reported 1-based to match the $1, $2 placeholders.
		return pState->Error("database value %zu is a %s; only null, booleans, numbers, strings and bytes can be stored",
			index + 1, pArgument->GetTypeName());
	}
}

// The values of a statement: an array, or a map with the keys "1", "2", ... (a Lua table
// with nil holes), missing ones null; null or an empty table for none.
bool ReadValues(CNativeState* pState, const CArgument* pArgument, std::vector<tDbValue>& values)
{
	// With no values the parameter vector stays empty.
	if (!pArgument || pArgument->IsNull())
		return true;
	if (pArgument->IsArray())
	{
		const auto* pArray = static_cast<const CArgumentArray*>(pArgument);
		if (pArray->GetArrayCount() > MAX_PARAMETERS)
			return pState->Error("at most %zu database values per statement", MAX_PARAMETERS);
		values.resize(pArray->GetArrayCount());
		for (size_t i = 0; i < values.size(); ++i)
		{
			if (!ReadValue(pState, pArray->GetAt(i), i, values[i]))
				return false;
		}
		return true;
	}
	if (pArgument->IsMap())
	{
		for (const auto& entry : static_cast<const CArgumentMap*>(pArgument)->GetMap())
		{
			char* pEnd = nullptr;
			const unsigned long number = std::strtoul(entry.first.c_str(), &pEnd, 10);
			// Each key must be a decimal number from 1 to MAX_PARAMETERS, which also bounds how
			// far the vector can grow. Keys "1" and "3" give three values, in whatever order the
			// map yields them, and the second value keeps its default.
			if (entry.first.empty() || *pEnd != '\0' || number < 1 || number > MAX_PARAMETERS)
				return pState->Error("database values must be a list, not a table with the key '%s'", entry.first.c_str());
			if (values.size() < number)
				values.resize(number);
			if (!ReadValue(pState, entry.second.GetPointer(), number - 1, values[number - 1]))
				return false;
		}
		return true;
	}
	return pState->Error("database values must be a list, not a %s", pArgument->GetTypeName());
}

CArgument* NewValue(const tDbValue& value)
{
	switch (value.m_eType)
	{
	case DBVALUE_INTEGER:
		// Values that fit in 32 bits become plain integers; 5 takes the int overload, while
		// 3000000000 takes the 64-bit one.
		if (value.m_iInteger >= INT32_MIN && value.m_iInteger <= INT32_MAX)
			return CArgument::CreateNumber(static_cast<int>(value.m_iInteger));
		return CArgument::CreateNumber(value.m_iInteger);
	case DBVALUE_FLOAT:
		return CArgument::CreateNumber(value.m_dFloat);
	case DBVALUE_TEXT:
		return new CArgumentString(value.m_Data.data(), value.m_Data.size());
	case DBVALUE_BYTES:
	{
		auto* pBytes = new CArgumentBytes();
		pBytes->SetData(reinterpret_cast<const uint8_t*>(value.m_Data.data()), value.m_Data.size());
		return pBytes;
	}
	default:
		// Null and any type not listed become a default CArgument.
		return new CArgument();
	}
}

// The rows as an array of maps from column name to value.
CArgumentArray* NewRows(const tDbRowSet& set)
{
	auto* pRows = new CArgumentArray(set.m_Rows.size());
	for (const std::vector<tDbValue>& row : set.m_Rows)
	{
		auto* pRow = new CArgumentMap(row.size());
		// A value past the last known column name has no key, so it is left out of the row map.
		for (size_t c = 0; c < row.size() && c < set.m_Columns.size(); ++c)
			pRow->Set(set.m_Columns[c], NewValue(row[c]));
		// Each row map is given to the array to own, and the array goes to the caller, who returns
		// it or adds it to arguments.
		pRows->AddAndOwn(pRow);
	}
	return pRows;
}

// The statement's SQL and values from arguments `index` and `index + 1`; a function in
// the place of the values is the callback, which `callbackIndex` then points at.
bool ReadStatement(CNativeState* pState, size_t index, tDbStatement& statement, size_t& callbackIndex)
{
	size_t uLength = 0;
	const char* pSQL = pState->CheckString(index, &uLength);
	if (!pSQL)
		return false;
	statement.m_SQL.assign(pSQL, uLength);
	// For query(sql, fn) the callback index becomes 1, and for query(sql, values, fn) it is 2.
	// Values and callback are told apart only by whether argument 2 is a function.
	callbackIndex = index + 2;
	const CArgument* pValues = pState->GetArgument(index + 1);
	if (pValues && pValues->IsFunction())
	{
		callbackIndex = index + 1;
		return true;
	}
	return ReadValues(pState, pValues, statement.m_Parameters);
}

// The optional callback at `index`: null when missing or null.
bool OptionalCallback(CNativeState* pState, size_t index, Strong<CFunction>& out)
{
	// A missing or null argument leaves `out` empty; anything else must be a function, or
	// CheckFunction raises the error.
	if (pState->GetArgumentCount() <= index || pState->IsNull(index))
		return true;
	CFunction* pFunction = pState->CheckFunction(index);
	if (!pFunction)
		return false;
	out = pFunction;
	return true;
}

// Calls the script's callback with (error or null, value, changes); without a callback a
// failure is still logged, so that no error passes unseen.
DbCallback MakeCallback(Strong<CFunction> pCallback, bool bTransaction)
{
	// The captured Strong pointer keeps the script function alive until the result arrives in a
	// later frame.
	return [pCallback, bTransaction](tDbResult& result) {
		if (!pCallback)
		{
			if (!result.m_bOk)
				Context::LogWarn("Database: a query without a callback failed: %s", result.m_Error.c_str());
			return;
		}
		CArguments arguments;
		if (result.m_bOk)
		{
			arguments.AddNull();
			if (bTransaction)
			{
				// A transaction passes one rows array per row set, in statement order, and no
				// change count.
				auto* pSets = new CArgumentArray(result.m_Sets.size());
				for (const tDbRowSet& set : result.m_Sets)
					pSets->AddAndOwn(NewRows(set));
				arguments.AddAndOwn(pSets);
			}
			else
			{
				const tDbRowSet empty;
				// A single statement uses only the last row set and its change count. With no sets
				// at all, an empty default set gives empty rows and that set's count.
				const tDbRowSet& set = result.m_Sets.empty() ? empty : result.m_Sets.back();
				arguments.AddAndOwn(NewRows(set));
				arguments.AddNumber(set.m_iChanges);
			}
		}
		else
		{
			// On failure the callback gets the error text and then null.
			arguments.AddString(result.m_Error.c_str(), result.m_Error.size());
			arguments.AddNull();
		}
		pCallback->Call(arguments, nullptr);
	};
}

bool FunctionDbOpen(CNativeState* pState, int, void* pUserData)
{
	std::string url;
	size_t uCallback = 0;
	// A first argument that is neither null nor a function is the URL, and the callback then moves
	// to index 1. Otherwise Open gets an empty URL and the callback is read from index 0.
	if (pState->GetArgumentCount() > 0 && !pState->IsNull(0) && !pState->GetArgument(0)->IsFunction())
	{
		const char* pURL = pState->CheckString(0);
		if (!pURL)
			return false;
		url = pURL;
		uCallback = 1;
	}
	Strong<CFunction> pCallback;
	if (!OptionalCallback(pState, uCallback, pCallback))
		return false;
	std::string error;
	const uint32_t uId = Manager(pUserData)->Open(url, pState->GetResource(), error);
	// An id of 0 means Open failed and filled `error`, which becomes the script error.
	if (uId == 0)
		return pState->Error("db.open: %s", error.c_str());
	if (pCallback)
	{
		// An empty job is submitted only to learn whether the connection works; the callback gets
		// nothing but the error or null.
		Manager(pUserData)->Submit(uId, tDbJob(), [pCallback](tDbResult& result) {
			CArguments arguments;
			if (result.m_bOk)
				arguments.AddNull();
			else
				arguments.AddString(result.m_Error.c_str(), result.m_Error.size());
			pCallback->Call(arguments, nullptr);
		});
	}
	// Adopt takes over the new handle's first reference, and the script receives the handle even
	// when the open callback will later report a failure.
	auto pHandle = Strong<CDatabaseHandle>::Adopt(new CDatabaseHandle(Manager(pUserData)->m_pHandleClass, uId));
	pState->ReturnObject(pHandle);
	return true;
}

bool FunctionDatabaseQuery(CNativeState* pState, int, void* pUserData)
{
	const uint32_t uId = ThisConnection(pState, pUserData);
	if (uId == 0)
		return false;
	tDbJob job;
	job.m_Statements.resize(1);
	size_t uCallback = 0;
	Strong<CFunction> pCallback;
	if (!ReadStatement(pState, 0, job.m_Statements[0], uCallback) || !OptionalCallback(pState, uCallback, pCallback))
		return false;
	// The script sees the boolean that Submit returns; the rows come later through the callback.
	pState->ReturnBoolean(Manager(pUserData)->Submit(uId, std::move(job), MakeCallback(pCallback, false)));
	return true;
}

bool FunctionDatabaseQuerySync(CNativeState* pState, int, void* pUserData)
{
	const uint32_t uId = ThisConnection(pState, pUserData);
	if (uId == 0)
		return false;
	tDbJob job;
	job.m_Statements.resize(1);
	size_t uCallback = 0;
	if (!ReadStatement(pState, 0, job.m_Statements[0], uCallback))
		return false;
	tDbResult result;
	// Run blocks until the statement finishes. If Run fails while the result still reads as ok,
	// the message names a closed connection; otherwise the database's own error text becomes the
	// script error.
	if (!Manager(pUserData)->Run(uId, std::move(job), result) || !result.m_bOk)
		return pState->Error("%s", result.m_bOk ? "the database connection is closed" : result.m_Error.c_str());
	// Only the last row set is returned, and an empty set is used when there is none.
	CArgumentArray* pRows = NewRows(result.m_Sets.empty() ? tDbRowSet() : result.m_Sets.back());
	pState->ReturnAndOwn(pRows);
	return true;
}

bool FunctionDatabaseTransaction(CNativeState* pState, int, void* pUserData)
{
	const uint32_t uId = ThisConnection(pState, pUserData);
	if (uId == 0)
		return false;
	const CArgument* pList = pState->GetArgument(0);
	if (!pList || !pList->IsArray())
		return pState->Error("db transaction: argument 1 must be a list of statements");
	const auto* pSteps = static_cast<const CArgumentArray*>(pList);
	// A transaction needs between 1 and MAX_STATEMENTS statements; an empty list is refused before
	// any job is built.
	if (pSteps->GetArrayCount() == 0 || pSteps->GetArrayCount() > MAX_STATEMENTS)
		return pState->Error("db transaction: between 1 and %zu statements", MAX_STATEMENTS);
	tDbJob job;
	job.m_bTransaction = true;
	job.m_Statements.resize(pSteps->GetArrayCount());
	for (size_t i = 0; i < pSteps->GetArrayCount(); ++i)
	{
		// Each step is an SQL text, or a list of an SQL text and its values.
		const CArgument* pStep = pSteps->GetAt(i);
		const CArgument* pSQL = pStep;
		const CArgument* pValues = nullptr;
		if (pStep && pStep->IsArray())
		{
			// In a list step, item 1 is the SQL and item 2 its values; a bare string step has no
			// values and binds none.
			pSQL = static_cast<const CArgumentArray*>(pStep)->GetAt(0);
			pValues = static_cast<const CArgumentArray*>(pStep)->GetAt(1);
		}
		if (!pSQL || !pSQL->IsString())
			return pState->Error("db transaction: statement %zu must be an SQL text or a list of an SQL text and its values", i + 1);
		size_t uLength = 0;
		const char* pText = pSQL->ToString(&uLength);
		job.m_Statements[i].m_SQL.assign(pText, uLength);
		if (!ReadValues(pState, pValues, job.m_Statements[i].m_Parameters))
			return false;
	}
	Strong<CFunction> pCallback;
	// The transaction's callback is argument 2, after the statement list, so it is read only once
	// every step has been read without error.
	if (!OptionalCallback(pState, 1, pCallback))
		return false;
	pState->ReturnBoolean(Manager(pUserData)->Submit(uId, std::move(job), MakeCallback(pCallback, true)));
	return true;
}

bool FunctionDatabaseClose(CNativeState* pState, int, void* pUserData)
{
	CDatabaseHandle* pHandle = nullptr;
	if (!pState->GetThis(Manager(pUserData)->m_pHandleClass, &pHandle))
		return false;
	// Close is passed the handle's id even when that connection is already closed.
	Manager(pUserData)->Close(pHandle->m_uId);
	return true;
}

bool FunctionDatabaseGetBackend(CNativeState* pState, int, void* pUserData)
{
	CDatabaseHandle* pHandle = nullptr;
	if (!pState->GetThis(Manager(pUserData)->m_pHandleClass, &pHandle))
		return false;
	const char* pName = Manager(pUserData)->GetBackendName(pHandle->m_uId);
	// A null backend name reaches the script as null.
	if (pName)
		pState->ReturnString(pName);
	else
		pState->ReturnNull();
	return true;
}

bool FunctionDatabaseGetOpen(CNativeState* pState, int, void* pUserData)
{
	CDatabaseHandle* pHandle = nullptr;
	if (!pState->GetThis(Manager(pUserData)->m_pHandleClass, &pHandle))
		return false;
	// This reads the manager's state at the time of the call, so it turns false once the
	// connection is closed.
	pState->ReturnBoolean(Manager(pUserData)->IsOpen(pHandle->m_uId));
	return true;
}

bool FunctionPasswordHash(CNativeState* pState, int, void*)
{
	const char* pPassword = pState->CheckString(0);
	if (!pPassword)
		return false;
	// The engine's record is a kind letter followed by the hash; scripts store the plain
	// "$2a$..." hash that other bcrypt implementations read too.
	std::string record;
	// A record of any other kind, or one too short to hold anything after the letter, is a script
	// error rather than a hash the script could not verify later.
	if (!BCrypt::HashPassword(pPassword, record) || record.size() < 2 || record[0] != 'b')
		return pState->Error("the password could not be hashed");
	pState->ReturnString(record.c_str() + 1, record.size() - 1);
	return true;
}

bool FunctionPasswordVerify(CNativeState* pState, int, void*)
{
	const char* pPassword = pState->CheckString(0);
	if (!pPassword)
		return false;
	const char* pHash = pState->CheckString(1);
	if (!pHash)
		return false;
	const std::string record = std::string("b") + pHash;
	// The kind letter is put back before verifying. A hash that does not start with "$2" gives
	// false without VerifyPassword being called, because && stops at the first false test.
	pState->ReturnBoolean(std::strncmp(pHash, "$2", 2) == 0 && VerifyPassword(pPassword, record.c_str()));
	return true;
}

} // namespace

void RegisterDatabaseFunctions(ReflectedNamespace& global, CDatabaseMgr* pManager)
{
	void* pUser = pManager;
	// A null setter makes a property read-only.
	const NativeCallback readOnly = nullptr;

	ReflectedClass* pClass = global.NewClass("Database");
	// The manager keeps the class so that GetThis can check `this` against it and db.open can
	// create handles of it.
	pManager->m_pHandleClass = pClass;
	pClass->AddProperty(pUser, "backend", ARGUMENT_STRING, FunctionDatabaseGetBackend, readOnly,
		"string|null: \"sqlite\" or \"postgresql\"; null once closed");
	pClass->AddProperty(pUser, "isOpen", ARGUMENT_BOOLEAN, FunctionDatabaseGetOpen, readOnly,
		"boolean: False once closed or when its resource stopped");
	pClass->RegisterFunction("query", "ts|..", FunctionDatabaseQuery, pUser,
		"(string sql, any[] values?, function(string|null error, table[]|null rows, integer changes) callback?) -> boolean: "
		"Runs one statement off the main thread; values bind to $1, $2, ... and the callback gets the rows, "
		"one table per row from column name to value, in a later frame");
	pClass->RegisterFunction("querySync", "ts|.", FunctionDatabaseQuerySync, pUser,
		"(string sql, any[] values?) -> table[]: Runs one statement and waits for its rows, blocking the server "
		"meanwhile (for start-up code); a failure is a script error");
	pClass->RegisterFunction("transaction", "t.|c", FunctionDatabaseTransaction, pUser,
		"(any[] statements, function(string|null error, table[][]|null results) callback?) -> boolean: "
		"Runs statements (each an SQL text or a list of an SQL text and its values) as one transaction: all are "
		"written or none; the callback gets the rows of each");
	pClass->RegisterFunction("close", "t", FunctionDatabaseClose, pUser,
		"(): Closes the connection once its queued queries have run; their callbacks are no longer called");

	ReflectedNamespace* pDb = global.AddNamespace("db");
	pDb->RegisterFunction("open", "|sc", FunctionDbOpen, pUser,
		"(string url?, function(string|null error) onOpen?) -> Database: Opens a connection: \"sqlite:NAME\" for a "
		"file in the server's data directory, \"postgresql://...\" for a server, or the server's default database "
		"without a URL; onOpen hears whether it could connect");
	pDb->RegisterFunction("hashPassword", "s", FunctionPasswordHash, pUser,
		"(string password) -> string: A bcrypt hash of the password to store instead of it (takes some milliseconds)");
	pDb->RegisterFunction("verifyPassword", "ss", FunctionPasswordVerify, pUser,
		"(string password, string hash) -> boolean: Whether the password matches a hash from hashPassword");
}
