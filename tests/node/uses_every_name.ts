// Every name the package declares, used as a TypeScript host would: checked, never run.
import { CallOptions, exchangeAll, libraryVersion, listPorts, Port, PortInfo, ReadEnd, Reply, TraceEvent,
         ZelvoError } from 'zelvo';

async function session(name: string): Promise<void> {
  const port = new Port(name, { trace: (event: TraceEvent) => console.log(event.type) });
  port.on('trace', (event) => console.log(event.data?.length, event.readEnd, event.errno));
  const version: Reply = await port.version();
  const end: ReadEnd = version.readEnd;
  const replies: Reply[] = [
    await port.readSettings(), await port.writeSettings('1234567', 5, '890'),
    await port.setDefault(), await port.read(), port.versionSync(), port.readSettingsSync(),
    port.writeSettingsSync('1234567', 5), port.setDefaultSync(), port.readSync(),
  ];
  const sent: number = (await port.write(Buffer.from('AT'))) + port.writeSync('AT\r\n');
  const options: CallOptions = { signal: AbortSignal.timeout(500) };
  const aborted: Reply[] = [
    await port.version(options), await port.readSettings(options), await port.setDefault(options),
    await port.writeSettings('1234567', 5, '', options), await port.read(options),
  ];
  const sentToo: number = await port.write('AT', { signal: new AbortController().signal });
  await port.purge();
  port.purgeSync();
  const all: Array<Reply | Error> = await exchangeAll([port], [null]);
  const open: boolean = port.isOpen && port.name.length > 0;
  port.close();
  console.log(end, replies.length, sent, all.length, open, aborted.length, sentToo);
}

try {
  const ports: PortInfo[] = listPorts();
  console.log(libraryVersion(), ports.map((p) => [p.name, p.usbId, p.serial, p.description]));
  void session(ports[0]?.name ?? 'COM3');
} catch (error) {
  if (error instanceof ZelvoError) {
    console.log(error.code, error.errno, error.message);
  }
}
