/*
 * Builds a throw-away PostgreSQL cluster in a fresh temporary directory by running initdb and
 * pg_ctl through the shell. Every command goes through RunAsOwner, which writes its output to
 * commands.log in that directory. Create makes the directory, hands it over, initialises the data
 * and then calls Start. Stop and Remove shut the server down. Remove also deletes the directory
 * and clears m_Directory, so a second call does nothing. m_bRunning tells Remove whether the
 * server must be stopped first.
 */
#include "Support/PostgresCluster.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TestSupport
{

namespace
{

const char* CLUSTER_USER = "nobody";

} // namespace

bool CPostgresCluster::BinariesPresent()
{
	const std::string bin = BIN_DIR;
	return access((bin + "/initdb").c_str(), X_OK) == 0 && access((bin + "/pg_ctl").c_str(), X_OK) == 0;
}

bool CPostgresCluster::RunAsOwner(const std::string& command)
{
	std::string line;
	// Only under root does the command switch to the cluster user. Otherwise it runs as the
	// current user, who already owns the directory.
	if (geteuid() == 0)
		line = std::string("setpriv --reuid=") + CLUSTER_USER + " --regid=nogroup --clear-groups -- ";
	// The command is placed inside single quotes, so it must contain none of its own.
	line += "sh -c '" + command + "' > '" + m_Directory + "/commands.log' 2>&1";
	return std::system(line.c_str()) == 0;
}

bool CPostgresCluster::Create()
{
	char szTemplate[] = "/tmp/quorrel-pg-XXXXXX";
	if (!mkdtemp(szTemplate))
	{
		m_Error = "mkdtemp failed";
		return false;
	}
	m_Directory = szTemplate;
	if (geteuid() == 0)
	{
		const passwd* pUser = getpwnam(CLUSTER_USER);
		if (!pUser || chown(m_Directory.c_str(), pUser->pw_uid, pUser->pw_gid) != 0)
		{
			m_Error = "cannot hand the cluster directory to nobody";
			return false;
		}
	}
	// Only the owner may enter the directory, which also holds the server's socket.
	chmod(m_Directory.c_str(), 0700);
	const std::string bin = BIN_DIR;
	if (!RunAsOwner(bin + "/initdb -D " + m_Directory + "/data -U quorrel --auth=trust -E UTF8 --no-sync"))
	{
		m_Error = "initdb failed (see " + m_Directory + "/commands.log)";
		return false;
	}
	// The URL gives the socket directory as the host, so libpq connects over the Unix socket on
	// port 5432.
	m_URL = "postgresql://quorrel@/postgres?host=" + m_Directory + "&port=5432";
	return Start();
}

bool CPostgresCluster::Start()
{
	const std::string bin = BIN_DIR;
	// No TCP listener: the socket in the cluster's own directory cannot clash with others.
	if (!RunAsOwner(bin + "/pg_ctl -D " + m_Directory + "/data -l " + m_Directory + "/server.log -w -t 60 -o \"-k " + m_Directory
			+ " -c listen_addresses= -p 5432 -F\" start"))
	{
		m_Error = "pg_ctl start failed (see " + m_Directory + "/server.log)";
		return false;
	}
	m_bRunning = true;
	return true;
}

bool CPostgresCluster::Stop()
{
	const std::string bin = BIN_DIR;
	// The flag is cleared even when the stop command fails, so Remove will not try to stop the
	// server again.
	m_bRunning = false;
	return RunAsOwner(bin + "/pg_ctl -D " + m_Directory + "/data -w -t 60 -m fast stop");
}

void CPostgresCluster::Remove()
{
	if (m_Directory.empty())
		return;
	if (m_bRunning)
	{
		const std::string bin = BIN_DIR;
		// Immediate mode skips the orderly shutdown that Stop's fast mode performs. Remove also
		// runs from the destructor after a failed test.
		RunAsOwner(bin + "/pg_ctl -D " + m_Directory + "/data -w -t 60 -m immediate stop");
		m_bRunning = false;
	}
	if (std::system(("rm -rf '" + m_Directory + "'").c_str()) != 0)
		m_Error = "could not remove " + m_Directory;
	m_Directory.clear();
}

} // namespace TestSupport
