// A small game mode written as a script author would, against the generated definitions.
"use strict";

const COLOUR = toColour(120, 200, 255);
const scores = new Map();

addEventHandler("OnPlayerJoined", (event, client) => {
	scores.set(client.index, 0);
	messageClient("Welcome, " + client.name + "!", client, COLOUR);
	console.log(client.name + " joined from " + client.ip);
});

addEventHandler("OnPlayerQuit", (event, client, reason) => {
	scores.delete(client.index);
	message(client.name + " left (" + reason.toFixed(0) + ")", COLOUR);
});

addEventHandler("OnPlayerChat", (event, client, text) => {
	if (text.startsWith("!"))
		event.preventDefault();
});

addEventHandler("OnPedDeath", (event, ped, killer) => {
	if (killer && killer.isType(ELEMENT_PLAYER))
		console.info(killer.name + " killed " + ped.name);
});

addEvent("OnRoundEnd", 1);
addEventHandler("OnRoundEnd", (event, winner) => console.log("round won by " + winner));
triggerEvent("OnRoundEnd", null, "nobody");

addCommandHandler("car", (command, parameters, client) => {
	if (!client || !client.player)
		return;
	const position = client.player.position;
	const vehicle = game.createVehicle(parameters || "Infernus", new Vec3(position.x + 3, position.y, position.z), 90);
	if (vehicle && vehicle.id != INVALID_NETWORK_ID)
		vehicle.setEngineState(true, true);
});

addNetworkHandler("hello", (client, greeting) => {
	triggerNetworkEvent("welcome", client, "hello back: " + greeting);
});

const timer = setInterval((round) => message("Round " + round, COLOUR), 60000, 1);
if (timer)
	clearInterval(timer);
for (const player of getPlayers())
	console.warn(player.name + " in dimension " + player.dimension);
server.name = "Sample";
console.log(thisResource.name + " " + sdl.platform + " " + platform.name + " " + getElementsByType(ELEMENT_VEHICLE).length);
game.createObject("barrel", [1, 2, 3], new Vec3(0, 0, 90));
thread.create(function* () {
	yield thread.wait(1000);
	message("a second later");
});
const conn = db.open("sqlite:sample", (error) => { if (error) console.warn(error); });
conn.query("SELECT name, money FROM accounts WHERE money > $1", [10], (error, rows, changes) => {
	if (error || !rows)
		return;
	for (const row of rows)
		console.log(row.name + " " + row.money + " " + changes);
});
conn.transaction([["UPDATE accounts SET money = money - $1 WHERE name = $2", [5, "a"]], "DELETE FROM log"], (error, results) => {
	if (!error && results)
		console.log(results.length + " " + conn.backend);
});
const rows = conn.querySync("SELECT 1 AS one");
console.log(rows.length + " " + db.verifyPassword("secret", db.hashPassword("secret")));
conn.close();
