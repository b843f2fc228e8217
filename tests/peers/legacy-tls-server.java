// legacy-tls-server.java: echo servers on 127.0.0.1 over the old protocol
// versions and suites that OpenSSL no longer offers (SSL 3.0, 3DES, RC4), for
// the TLS tests. Run as a single source file:
//   java -Djava.security.properties=FILE legacy-tls-server.java P12 PASSWORD SPEC...
// where FILE empties jdk.tls.disabledAlgorithms and each SPEC is
// PORT/PROTOCOLS/SUITE or PORT/PROTOCOLS/SUITE/auth (client certificate
// required). Prints "ready" once every port listens; each connection echoes
// what it reads until the peer closes.
import java.io.*;
import java.security.KeyStore;
import javax.net.ssl.*;

public class LegacyTlsServer {
    public static void main(String[] a) throws Exception {
        KeyStore ks = KeyStore.getInstance("PKCS12");
        try (FileInputStream in = new FileInputStream(a[0])) { ks.load(in, a[1].toCharArray()); }
        KeyManagerFactory kmf = KeyManagerFactory.getInstance("SunX509");
        kmf.init(ks, a[1].toCharArray());
        TrustManager[] trustAll = { new X509TrustManager() {
            public void checkClientTrusted(java.security.cert.X509Certificate[] c, String t) {}
            public void checkServerTrusted(java.security.cert.X509Certificate[] c, String t) {}
            public java.security.cert.X509Certificate[] getAcceptedIssuers() { return new java.security.cert.X509Certificate[0]; }
        } };
        SSLContext ctx = SSLContext.getInstance("TLS");
        ctx.init(kmf.getKeyManagers(), trustAll, null);
        for (int i = 2; i < a.length; ++i) {
            String[] spec = a[i].split("/");
            SSLServerSocket ss = (SSLServerSocket) ctx.getServerSocketFactory()
                .createServerSocket(Integer.parseInt(spec[0]), 16, java.net.InetAddress.getByName("127.0.0.1"));
            ss.setEnabledProtocols(spec[1].split(","));
            ss.setEnabledCipherSuites(new String[] { spec[2] });
            if (spec.length > 3) ss.setNeedClientAuth(true);
            new Thread(() -> serve(ss)).start();
        }
        System.out.println("ready");
        System.out.flush();
    }

    static void serve(SSLServerSocket ss) {
        while (true) {
            try {
                SSLSocket s = (SSLSocket) ss.accept();
                new Thread(() -> echo(s)).start();
            } catch (IOException e) {
                return;
            }
        }
    }

    static void echo(SSLSocket s) {
        try (SSLSocket c = s) {
            InputStream in = c.getInputStream();
            OutputStream out = c.getOutputStream();
            byte[] buf = new byte[65536];
            int n;
            while ((n = in.read(buf)) > 0) { out.write(buf, 0, n); out.flush(); }
        } catch (IOException e) {
            System.out.println("connection: " + e);
            System.out.flush();
        }
    }
}
