-- Player accounts kept in the server's database:
--   /register <password>   creates an account for your name (starts with 100 coins)
--   /login <password>      logs you in
--   /money                 your balance
--   /work                  earns 10 coins (logged-in players, once every 10 seconds)
--   /top                   the ten richest accounts
--
-- db.open() without a URL uses the server's <database> setting in server.xml:
-- SQLite (data/server.db beside the server) unless the owner points it at PostgreSQL.
-- The SQL below runs unchanged on both. Every value is bound as a parameter ($1, $2, ...),
-- never pasted into the SQL text, and passwords are stored only as bcrypt hashes.

local COLOUR_INFO = toColour(120, 200, 255)
local COLOUR_ERROR = toColour(255, 80, 80)
local START_MONEY = 100
local WORK_PAY = 10
local WORK_EVERY_MS = 10 * 1000

local conn = db.open()

-- Start-up may block: the table exists before the first player types a command.
conn:querySync([[CREATE TABLE IF NOT EXISTS accounts (
	name TEXT PRIMARY KEY,
	password TEXT NOT NULL,
	money BIGINT NOT NULL DEFAULT 0
)]])

-- Logged-in account names by client slot, and the slots that worked a moment ago.
local loggedIn = {}
local resting = {}

local function tell(client, text)
	messageClient(text, client, COLOUR_INFO)
end

local function fail(client, text)
	messageClient(text, client, COLOUR_ERROR)
end

-- Reports a database error to the player and the log; the command simply fails.
local function failed(client, err)
	print("accounts: database error: " .. err)
	fail(client, "The account service is unavailable, please try again later.")
end

local function accountName(client)
	return string.lower(client.name)
end

addCommandHandler("register", function(command, parameters, client)
	local password = parameters or ""
	if #password < 6 then
		return fail(client, "Usage: /register <password> (at least 6 characters)")
	end
	local name = accountName(client)
	conn:query("SELECT name FROM accounts WHERE name = $1", {name}, function(err, rows)
		if err then return failed(client, err) end
		if #rows > 0 then
			return fail(client, "An account named " .. client.name .. " exists already; use /login.")
		end
		local hash = db.hashPassword(password)
		conn:query("INSERT INTO accounts (name, password, money) VALUES ($1, $2, $3)", {name, hash, START_MONEY},
			function(err2)
				-- A second /register racing this one loses on the primary key.
				if err2 then return fail(client, "Registration failed; the name may be taken.") end
				loggedIn[client.index] = name
				tell(client, "Registered and logged in. You have " .. START_MONEY .. " coins.")
			end)
	end)
end)

addCommandHandler("login", function(command, parameters, client)
	local name = accountName(client)
	conn:query("SELECT password, money FROM accounts WHERE name = $1", {name}, function(err, rows)
		if err then return failed(client, err) end
		if #rows == 0 or not db.verifyPassword(parameters or "", rows[1].password) then
			return fail(client, "Wrong name or password.")
		end
		loggedIn[client.index] = name
		tell(client, "Welcome back! You have " .. rows[1].money .. " coins.")
	end)
end)

addCommandHandler("money", function(command, parameters, client)
	local name = loggedIn[client.index]
	if not name then return fail(client, "Log in first: /login <password>") end
	conn:query("SELECT money FROM accounts WHERE name = $1", {name}, function(err, rows)
		if err then return failed(client, err) end
		tell(client, "You have " .. rows[1].money .. " coins.")
	end)
end)

addCommandHandler("work", function(command, parameters, client)
	local name = loggedIn[client.index]
	if not name then return fail(client, "Log in first: /login <password>") end
	if resting[client.index] then
		return fail(client, "You are tired; rest a few seconds.")
	end
	local slot = client.index
	resting[slot] = true
	setTimeout(function() resting[slot] = nil end, WORK_EVERY_MS)
	-- The database adds, so two servers sharing one database never overwrite each other.
	conn:query("UPDATE accounts SET money = money + $1 WHERE name = $2 RETURNING money", {WORK_PAY, name},
		function(err, rows)
			if err then return failed(client, err) end
			tell(client, "You earned " .. WORK_PAY .. " coins and now have " .. rows[1].money .. ".")
		end)
end)

addCommandHandler("top", function(command, parameters, client)
	conn:query("SELECT name, money FROM accounts ORDER BY money DESC, name LIMIT $1", {10}, function(err, rows)
		if err then return failed(client, err) end
		if #rows == 0 then return tell(client, "No accounts yet.") end
		local lines = {}
		for rank, row in ipairs(rows) do
			lines[#lines + 1] = rank .. ". " .. row.name .. " " .. row.money
		end
		tell(client, "Top " .. #rows .. ": " .. table.concat(lines, ", "))
	end)
end)

addEventHandler("OnPlayerQuit", function(event, client, reason)
	loggedIn[client.index] = nil
	resting[client.index] = nil
end)

print("accounts: ready (" .. conn.backend .. ")")
