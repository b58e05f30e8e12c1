// A throw-away PostgreSQL cluster from Debian's binaries: initdb and pg_ctl in a
// temporary directory, listening only on a Unix socket there, run as the unprivileged
// user "nobody" (initdb refuses root). Removed when the object goes, failure or not.
#pragma once

#include <string>

namespace TestSupport
{

class CPostgresCluster
{
public:
	static constexpr const char* BIN_DIR = "/usr/lib/postgresql/15/bin";

	CPostgresCluster() = default;
	~CPostgresCluster() { Remove(); }
	CPostgresCluster(const CPostgresCluster&) = delete;
	CPostgresCluster& operator=(const CPostgresCluster&) = delete;

	// False where Debian's postgresql binaries are not installed.
	static bool BinariesPresent();
	// Creates and starts the cluster; false with `m_Error` set.
	bool Create();
	bool Start();
	bool Stop();
	void Remove();
	// A libpq URL of the cluster's "postgres" database.
	const std::string& GetURL() const { return m_URL; }

	std::string m_Error;

private:
	// Runs a shell command as the cluster's user; true on exit status 0.
	bool RunAsOwner(const std::string& command);

	std::string m_Directory;
	std::string m_URL;
	bool m_bRunning = false;
};

} // namespace TestSupport
