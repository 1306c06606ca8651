import java.util.Collections;
import java.util.Enumeration;
import java.util.List;
import java.util.ArrayList;

import javax.jms.Connection;
import javax.jms.DeliveryMode;
import javax.jms.MapMessage;
import javax.jms.Message;
import javax.jms.MessageConsumer;
import javax.jms.MessageProducer;
import javax.jms.Session;

import org.apache.activemq.ActiveMQConnectionFactory;

/**
 * Plays the part of the CSS alarm server that takes acknowledgements: on the
 * client topic it takes every map message with TEXT=ACK and answers on the
 * alarm topic with the PV's acknowledged state (SEVERITY=SEVERITY_ACK), as the
 * server does for an acknowledgement from any console.
 *
 *   AcknowledgingServer URI CLIENT_TOPIC ALARM_TOPIC SEVERITY
 *
 * Prints "ready" once subscribed, then for each acknowledgement
 *   ack CONFIG=... HOST=... NAME=... TYPE=... USER=... APPLICATION-ID=... mode=PERSISTENT|NON_PERSISTENT
 * (the items in name order) and runs until killed.
 */
public class AcknowledgingServer {
    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            System.err.println("usage: AcknowledgingServer URI CLIENT_TOPIC ALARM_TOPIC SEVERITY");
            System.exit(2);
        }
        Connection connection = new ActiveMQConnectionFactory(args[0]).createConnection();
        connection.start();
        Session session = connection.createSession(false, Session.AUTO_ACKNOWLEDGE);
        MessageConsumer consumer = session.createConsumer(session.createTopic(args[1]));
        MessageProducer producer = session.createProducer(session.createTopic(args[2]));
        producer.setDeliveryMode(DeliveryMode.NON_PERSISTENT);
        System.out.println("ready");
        System.out.flush();
        while (true) {
            Message message = consumer.receive();
            if (!(message instanceof MapMessage))
                continue;
            MapMessage map = (MapMessage) message;
            if (!"ACK".equals(map.getString("TEXT")))
                continue;
            List<String> names = new ArrayList<>();
            Enumeration<?> all = map.getMapNames();
            while (all.hasMoreElements())
                names.add((String) all.nextElement());
            Collections.sort(names);
            StringBuilder line = new StringBuilder("ack");
            for (String name : names)
                if (!name.equals("TEXT"))
                    line.append(' ').append(name).append('=').append(map.getString(name));
            line.append(" mode=").append(message.getJMSDeliveryMode() == DeliveryMode.PERSISTENT ? "PERSISTENT"
                                                                                                 : "NON_PERSISTENT");
            System.out.println(line);
            System.out.flush();
            MapMessage answer = session.createMapMessage();
            answer.setString("TEXT", "STATE");
            answer.setString("NAME", map.getString("NAME"));
            answer.setString("SEVERITY", args[3] + "_ACK");
            answer.setString("STATUS", "HIHI_ALARM");
            producer.send(answer);
        }
    }
}
