// Placeholder page: shows the client's status, asked for every second through the command bridge.
const call = async (cmd, args = {}) => {
  const text = await window.webkit.messageHandlers.korvalen.postMessage(JSON.stringify({ cmd, args }));
  const answer = JSON.parse(text);
  if ("err" in answer) throw answer.err;
  return answer.ok;
};

const games = { ETS2: "Euro Truck Simulator 2", ATS: "American Truck Simulator" };

async function refresh() {
  try {
    const status = await call("get_status");
    document.getElementById("game").textContent =
      status.runningGame ? games[status.runningGame] : "Aucun jeu détecté";
    document.getElementById("account").textContent =
      status.accountName ? `Connecté : ${status.accountName}` : "Non connecté";
    document.getElementById("status").textContent = JSON.stringify(status, null, 2);
  } catch (error) {
    document.getElementById("status").textContent = `Erreur : ${error}`;
  }
}

document.getElementById("logo").src = "/assets/korvalen-mark.png";
await refresh();
setInterval(refresh, 1000);
