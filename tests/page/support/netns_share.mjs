// A real network share for the tests of the whole program that need a
// second, separate drive: an SFTP server (sshd) started in a network
// namespace of the test's own, reached over a veth pair with addresses of
// its own, and mounted with sshfs. The served folder, the host and client
// keys and the server's configuration (that one client key, SFTP only) are
// in the test's scratch folder; the namespace, the veth pair and their
// addresses are named after the process id and a sequence number.
// unmountShare undoes everything and is safe to call with nothing made; a
// process that exits without calling it still tears the share down.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const IP = '/usr/sbin/ip';
const SSHD = '/usr/sbin/sshd';
const SSHFS = '/usr/bin/sshfs';
const KEYGEN = '/usr/bin/ssh-keygen';
const UMOUNT = '/usr/bin/umount';
const TOOLS = [[IP, 'iproute2'], [SSHD, 'openssh-server'], [SSHFS, 'sshfs'], [KEYGEN, 'openssh-client']];

let sequence = 0;
const live = new Set();

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();

// The words of a failed command, for the error it becomes.
function failure(what, error) {
  const said = String(error.stderr ?? '').trim() || error.message;
  return new Error(`${what}: ${said}`);
}

// A private /30 of 10.0.0.0/8 for this process and sequence number: this
// computer's end is .1, the server's .2.
function addressesFor(pid, seq) {
  const index = ((pid & 0x7ffff) << 3) | (seq & 7);
  const base = ((10 << 24) >>> 0) + index * 4;
  const text = (a) => [a >>> 24, (a >>> 16) & 255, (a >>> 8) & 255, a & 255].join('.');
  return { host: text(base + 1), server: text(base + 2) };
}

// Why the share cannot be made here, or null. Tries a namespace of its own.
export function shareSkipReason() {
  if (process.getuid() !== 0) return 'a network namespace and a share need root';
  for (const [tool, pkg] of TOOLS) if (!fs.existsSync(tool)) return `${tool} is missing (Debian package ${pkg})`;
  const probe = `velk-${process.pid}-probe`;
  const made = spawnSync(IP, ['netns', 'add', probe], { encoding: 'utf8' });
  if (made.status !== 0) return `a network namespace cannot be created here: ${(made.stderr || made.error?.message || '').trim()}`;
  spawnSync(IP, ['netns', 'del', probe]);
  return null;
}

function sshdConfig(dir, listen) {
  return [
    ...listen.map((address) => `ListenAddress ${address}:22`),
    `HostKey ${path.join(dir, 'host_key')}`,
    `AuthorizedKeysFile ${path.join(dir, 'authorized_keys')}`,
    `PidFile ${path.join(dir, 'sshd.pid')}`,
    'PermitRootLogin prohibit-password',
    'AuthenticationMethods publickey',
    'PasswordAuthentication no',
    'KbdInteractiveAuthentication no',
    'UsePAM no',
    'StrictModes no',
    'AllowTcpForwarding no',
    'X11Forwarding no',
    'ForceCommand internal-sftp',
    'Subsystem sftp internal-sftp',
    '',
  ].join('\n');
}

function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// Serves a folder from a namespace of its own and mounts it at
// <scratch>/share. Answers {share, served, ...}: what is copied to the share
// lands in `served`.
export function mountShare(scratch) {
  const seq = sequence++;
  const dir = path.join(scratch, `netns-share-${seq}`);
  const { host, server } = addressesFor(process.pid, seq);
  const made = {
    dir,
    served: path.join(dir, 'served'),
    share: path.join(scratch, 'share'),
    netns: `velk-${process.pid}-${seq}`,
    hostVeth: `vk${process.pid}s${seq}h`,
    serverVeth: `vk${process.pid}s${seq}n`,
    hostAddress: host,
    serverAddress: server,
    netnsMade: false,
    mounted: false,
  };
  live.add(made);
  try {
    fs.mkdirSync(made.served, { recursive: true });
    fs.mkdirSync(made.share, { recursive: true });
    fs.mkdirSync('/run/sshd', { recursive: true }); // sshd's own privilege-separation folder
    for (const key of ['host_key', 'client_key']) run(KEYGEN, ['-q', '-t', 'ed25519', '-N', '', '-f', path.join(dir, key)]);
    // Only this key, and only for SFTP.
    fs.writeFileSync(path.join(dir, 'authorized_keys'), `restrict ${fs.readFileSync(path.join(dir, 'client_key.pub'), 'utf8')}`);
    fs.writeFileSync(path.join(dir, 'known_hosts'), `${server} ${fs.readFileSync(path.join(dir, 'host_key.pub'), 'utf8')}`);
    fs.writeFileSync(path.join(dir, 'sshd.conf'), sshdConfig(dir, [server]));

    // A namespace of this name is left from a process that had this id before.
    spawnSync(IP, ['netns', 'del', made.netns]);
    spawnSync(IP, ['link', 'del', made.hostVeth]);
    try {
      run(IP, ['netns', 'add', made.netns]);
    } catch (error) {
      throw failure('a network namespace cannot be created', error);
    }
    made.netnsMade = true;
    const inNs = ['-n', made.netns];
    for (const args of [
      ['link', 'add', made.hostVeth, 'type', 'veth', 'peer', 'name', made.serverVeth],
      ['link', 'set', made.serverVeth, 'netns', made.netns],
      ['addr', 'add', `${host}/30`, 'dev', made.hostVeth],
      ['link', 'set', made.hostVeth, 'up'],
      [...inNs, 'addr', 'add', `${server}/30`, 'dev', made.serverVeth],
      [...inNs, 'link', 'set', made.serverVeth, 'up'],
      [...inNs, 'link', 'set', 'lo', 'up'],
    ]) {
      try {
        run(IP, args);
      } catch (error) {
        throw failure(`the namespace's network could not be set up (ip ${args.join(' ')})`, error);
      }
    }

    // sshd writes its pid once it listens.
    const log = path.join(dir, 'sshd.log');
    try {
      run(IP, ['netns', 'exec', made.netns, SSHD, '-f', path.join(dir, 'sshd.conf'), '-E', log]);
    } catch (error) {
      throw failure('the SFTP server could not start', error);
    }
    const pidFile = path.join(dir, 'sshd.pid');
    for (const until = Date.now() + 20000; !fs.existsSync(pidFile) && Date.now() < until;) sleep(20);
    if (!fs.existsSync(pidFile)) throw new Error(`the SFTP server did not start listening: ${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''}`);
    made.pidFile = pidFile;

    const options = [`IdentityFile=${path.join(dir, 'client_key')}`, 'IdentitiesOnly=yes',
      `UserKnownHostsFile=${path.join(dir, 'known_hosts')}`, 'StrictHostKeyChecking=yes', 'BatchMode=yes', 'ConnectTimeout=10'];
    try {
      run(SSHFS, ['-F', '/dev/null', '-o', options.join(','), `root@${server}:${made.served}`, made.share]);
    } catch (error) {
      throw failure('sshfs could not mount the share', error);
    }
    made.mounted = true;
    return made;
  } catch (error) {
    unmountShare(made);
    throw error;
  }
}

// Unmounts the share, stops its server and removes its namespace.
export function unmountShare(made) {
  if (!made || !live.has(made)) return;
  live.delete(made);
  if (made.mounted) spawnSync(UMOUNT, ['-l', made.share]);
  if (made.pidFile) {
    const pid = Number.parseInt(fs.readFileSync(made.pidFile, 'utf8'), 10);
    if (pid > 1) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  }
  if (made.netnsMade) {
    spawnSync(IP, ['link', 'del', made.hostVeth]);
    spawnSync(IP, ['netns', 'del', made.netns]);
  }
  try {
    fs.rmdirSync(made.share);
  } catch {
    // still a mount point, or not empty: left as it is
  }
}

process.on('exit', () => {
  for (const made of [...live]) unmountShare(made);
});
