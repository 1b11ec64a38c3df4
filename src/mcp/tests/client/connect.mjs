// Connects to the app's MCP endpoint as an agent would: Streamable HTTP with
// the bearer token, initialize, list the tools, call two of them. Prints one
// JSON object with what it saw. The address and token come from the
// environment (NOVRA_MCP_URL, NOVRA_MCP_TOKEN), never from the command line.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.env.NOVRA_MCP_URL);
const token = process.env.NOVRA_MCP_TOKEN;

const transport = new StreamableHTTPClientTransport(url, {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "novra-e2e-agent", version: "1.0.0" });

try {
  await client.connect(transport);
  const tools = await client.listTools();
  const status = await client.callTool({ name: "diag_status", arguments: {} });
  const chips = await client.callTool({ name: "app_listChips", arguments: {} });
  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} }).then(
    () => null,
    (e) => ({ code: e.code, message: e.message }),
  );
  process.stdout.write(
    JSON.stringify({
      server: client.getServerVersion(),
      instructions: client.getInstructions(),
      tools: tools.tools.map((t) => t.name),
      status: JSON.parse(status.content[0].text),
      statusIsError: status.isError,
      chips: JSON.parse(chips.content[0].text),
      unknown,
    }),
  );
  await client.close();
} catch (e) {
  process.stderr.write(String(e && e.stack ? e.stack : e));
  process.exit(1);
}
