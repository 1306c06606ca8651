import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.ArrayList;

import javax.jms.Connection;
import javax.jms.DeliveryMode;
import javax.jms.Destination;
import javax.jms.MapMessage;
import javax.jms.Message;
import javax.jms.MessageConsumer;
import javax.jms.Session;
import javax.jms.TextMessage;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * Receives messages from a queue or a topic and prints each on a line of its
 * own, for tests of what the C++ client produces.
 *
 *   DestinationConsumer URI queue:NAME|topic:NAME COUNT TIMEOUT_SECONDS
 *
 * Prints "ready" once subscribed, then for each message
 *   message kind=map|text|other mode=PERSISTENT|NON_PERSISTENT priority=P
 *     timestamp=T expiration=E id=ID props={NAME=Type:VALUE,...}
 *     items={NAME=Type:VALUE,...} text=TEXT
 * (on one line; names sorted, byte arrays as hex) and "received N" at the
 * end, after COUNT messages or the timeout.
 */
public class DestinationConsumer {
    static String typed(Object value) {
        if (value == null)
            return "null";
        if (value instanceof byte[]) {
            StringBuilder hex = new StringBuilder();
            for (byte b : (byte[]) value)
                hex.append(String.format("%02x", b));
            return "Bytes:" + hex;
        }
        return value.getClass().getSimpleName() + ":" + value;
    }

    static List<String> sorted(Enumeration<?> names) {
        List<String> list = new ArrayList<>();
        while (names.hasMoreElements())
            list.add((String) names.nextElement());
        Collections.sort(list);
        return list;
    }

    public static void main(String[] args) throws Exception {
        Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        String target = args[1];
        Destination destination = target.startsWith("queue:") ? session.createQueue(target.substring(6))
                                                               : session.createTopic(target.substring(6));
        MessageConsumer consumer = session.createConsumer(destination);
        connection.start();
        System.out.println("ready");
        System.out.flush();
        int count = Integer.parseInt(args[2]);
        long deadline = System.currentTimeMillis() + 1000L * Long.parseLong(args[3]);
        int received = 0;
        while (received < count) {
            long left = deadline - System.currentTimeMillis();
            if (left <= 0)
                break;
            Message message = consumer.receive(left);
            if (message == null)
                break;
            ++received;
            StringBuilder line = new StringBuilder("message");
            line.append(" kind=").append(message instanceof MapMessage ? "map"
                                         : message instanceof TextMessage ? "text" : "other");
            line.append(" mode=").append(message.getJMSDeliveryMode() == DeliveryMode.PERSISTENT ? "PERSISTENT"
                                                                                             : "NON_PERSISTENT");
            line.append(" priority=").append(message.getJMSPriority());
            line.append(" timestamp=").append(message.getJMSTimestamp());
            line.append(" expiration=").append(message.getJMSExpiration());
            line.append(" id=").append(message.getJMSMessageID());
            line.append(" props={");
            String separator = "";
            for (String name : sorted(message.getPropertyNames())) {
                line.append(separator).append(name).append('=').append(typed(message.getObjectProperty(name)));
                separator = ",";
            }
            line.append("}");
            if (message instanceof MapMessage) {
                MapMessage map = (MapMessage) message;
                line.append(" items={");
                separator = "";
                for (String name : sorted(map.getMapNames())) {
                    line.append(separator).append(name).append('=').append(typed(map.getObject(name)));
                    separator = ",";
                }
                line.append("}");
            }
            if (message instanceof TextMessage)
                line.append(" text=").append(((TextMessage) message).getText());
            System.out.println(line);
            System.out.flush();
        }
        System.out.println("received " + received);
        System.out.flush();
        connection.close();
    }
}
