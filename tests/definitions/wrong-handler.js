// Must not type-check: the join handler's client has no `nickname`.
addEventHandler("OnPlayerJoined", (event, client) => {
	console.log(client.nickname);
});
