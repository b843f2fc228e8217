// legacy-tls-server.java: echo servers on 127.0.0.1 over the old protocol
// versions and suites that OpenSSL no longer offers (SSL 3.0, 3DES, RC4), for
// the TLS tests. Run as a single source file:
//   java -Djava.security.properties=FILE legacy-tls-server.java P12 PASSWORD SPEC...
// where FILE empties jdk.tls.disabledAlgorithms and each SPEC is
// PORT/PROTOCOLS/SUITE, PORT/PROTOCOLS/SUITE/auth (client certificate
// required) or PORT/PROTOCOLS/SUITE/renegotiate=P12B (after the first read
// the server asks for a new handshake and presents the certificate of P12B,
// same password). Prints "ready" once every port listens; each connection
// echoes what it reads until the peer closes.
import java.io.*;
import java.net.Socket;
import java.security.KeyStore;
import java.security.Principal;
import java.security.PrivateKey;
import java.security.cert.X509Certificate;
import javax.net.ssl.*;

public class LegacyTlsServer {
    static X509KeyManager keyManager(String p12, String password) throws Exception {
        KeyStore ks = KeyStore.getInstance("PKCS12");
        try (FileInputStream in = new FileInputStream(p12)) { ks.load(in, password.toCharArray()); }
        KeyManagerFactory kmf = KeyManagerFactory.getInstance("SunX509");
        kmf.init(ks, password.toCharArray());
        return (X509KeyManager) kmf.getKeyManagers()[0];
    }

    // The first key manager until switched, then the second.
    static class Switching extends X509ExtendedKeyManager {
        final X509KeyManager first, second;
        volatile boolean switched;
        Switching(X509KeyManager f, X509KeyManager s) { first = f; second = s; }
        X509KeyManager now() { return switched ? second : first; }
        public String[] getClientAliases(String t, Principal[] i) { return null; }
        public String chooseClientAlias(String[] t, Principal[] i, Socket s) { return null; }
        public String[] getServerAliases(String t, Principal[] i) { return now().getServerAliases(t, i); }
        public String chooseServerAlias(String t, Principal[] i, Socket s) { return now().chooseServerAlias(t, i, s); }
        public String chooseEngineServerAlias(String t, Principal[] i, SSLEngine e) { return now().chooseServerAlias(t, i, null); }
        public X509Certificate[] getCertificateChain(String alias) { return now().getCertificateChain(alias); }
        public PrivateKey getPrivateKey(String alias) { return now().getPrivateKey(alias); }
    }

    public static void main(String[] a) throws Exception {
        X509KeyManager main = keyManager(a[0], a[1]);
        TrustManager[] trustAll = { new X509TrustManager() {
            public void checkClientTrusted(java.security.cert.X509Certificate[] c, String t) {}
            public void checkServerTrusted(java.security.cert.X509Certificate[] c, String t) {}
            public java.security.cert.X509Certificate[] getAcceptedIssuers() { return new java.security.cert.X509Certificate[0]; }
        } };
        for (int i = 2; i < a.length; ++i) {
            String[] spec = a[i].split("/", 4);
            boolean renegotiate = spec.length > 3 && spec[3].startsWith("renegotiate=");
            Switching km = new Switching(main, renegotiate ? keyManager(spec[3].substring(12), a[1]) : main);
            SSLContext ctx = SSLContext.getInstance("TLS");
            ctx.init(new KeyManager[] { km }, trustAll, null);
            SSLServerSocket ss = (SSLServerSocket) ctx.getServerSocketFactory()
                .createServerSocket(Integer.parseInt(spec[0]), 16, java.net.InetAddress.getByName("127.0.0.1"));
            ss.setEnabledProtocols(spec[1].split(","));
            ss.setEnabledCipherSuites(new String[] { spec[2] });
            if (spec.length > 3 && spec[3].equals("auth")) ss.setNeedClientAuth(true);
            new Thread(() -> serve(ss, renegotiate ? km : null)).start();
        }
        System.out.println("ready");
        System.out.flush();
    }

    static void serve(SSLServerSocket ss, Switching km) {
        while (true) {
            try {
                SSLSocket s = (SSLSocket) ss.accept();
                new Thread(() -> echo(s, km)).start();
            } catch (IOException e) {
                return;
            }
        }
    }

    static void echo(SSLSocket s, Switching km) {
        try (SSLSocket c = s) {
            InputStream in = c.getInputStream();
            OutputStream out = c.getOutputStream();
            byte[] buf = new byte[65536];
            int n;
            boolean first = true;
            while ((n = in.read(buf)) > 0) {
                if (first && km != null) {
                    km.switched = true;
                    c.startHandshake();
                }
                first = false;
                out.write(buf, 0, n);
                out.flush();
            }
        } catch (IOException e) {
            System.out.println("connection: " + e);
            System.out.flush();
        }
    }
}
